// Hostile files for the document header: ReadFormatName on the raw bytes, and
// SetDocumentId, which must either fail and leave the file as it was, or write
// the id inside the plain-text header and nowhere else.
//
// Input: byte 0 the offset, byte 1 the id length (modulo 16), then the file.

#include "platform/MessageBox.h"
#include "core/upgrade/DocumentHeader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Every box is answered at once and forgotten.
class SilentBoxes : public platform::MessageBoxes {
public:
    platform::MsgResult Show(const platform::MessageRequest&) override { return platform::MsgResult::Ok; }
    bool AskCredentials(const platform::CredentialsRequest&, std::string&, std::string&) override { return false; }
};

std::uint32_t U32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string Contents(int fd)
{
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static SilentBoxes boxes;
    platform::InstallMessageBoxes(&boxes);
    if (size < 2)
        return 0;
    const std::int64_t offset = data[0];
    const std::string id(data[1] % 16, '7');
    const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);

    const int fd = ::memfd_create("document", 0);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
        std::abort();
    ::lseek(fd, 0, SEEK_SET);
    std::string name;
    const bool named = upgrade::ReadFormatName(fd, name);
    if (named && name.size() + 9 > file.size())
        std::abort();

    const bool written = upgrade::SetDocumentId("/proc/self/fd/" + std::to_string(fd), id, offset);
    const std::string after = Contents(fd);
    ::close(fd);
    if (after.size() != file.size())
        std::abort();
    if (!written) {
        if (after != file)
            std::abort();
        return 0;
    }
    // Written: the header parsed, and only plain-text bytes changed.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    const std::size_t nameLength = U32(bytes);
    const std::size_t start = 17 + nameLength;
    const std::size_t end = start + U32(bytes + 13 + nameLength);
    if (!named || name != "KVQ" || end > file.size())
        std::abort();
    for (std::size_t i = 0; i < file.size(); ++i)
        if (after[i] != file[i] && (i < start || i >= end))
            std::abort();
    return 0;
}
