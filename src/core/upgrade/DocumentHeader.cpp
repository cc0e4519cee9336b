#include "core/upgrade/DocumentHeader.h"

#include "platform/FileDescriptor.h"
#include "platform/MessageBox.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upgrade {
namespace {

// No format name is longer; a longer length field means a foreign file.
constexpr std::uint32_t kMaxFormatNameLength = 64;
// The place of the id is counted back from the end of a short header.
constexpr std::int64_t kIdRoomAtEnd = 10;
constexpr std::uint32_t kMinPlainHeaderLength = 8;
constexpr std::int32_t kOldestWritableVersion = 10;

template <typename Integer>
bool ReadLittleEndian(int fd, Integer& value)
{
    std::uint8_t bytes[sizeof(Integer)];
    if (!platform::ReadExact(fd, bytes, sizeof bytes))
        return false;
    std::uint32_t v = 0;
    for (std::size_t i = sizeof bytes; i-- > 0;)
        v = (v << 8) | bytes[i];
    value = static_cast<Integer>(v);
    return true;
}

std::string InvalidHeaderText(std::int32_t version)
{
    return "Invalid data expected in plain text header. (docver" + std::to_string(version) + ")";
}

// Writes the id into the open document; gives the failure text, empty on
// success.
std::string WriteDocumentId(int fd, const std::string& path, const std::string& idText, std::int64_t offset)
{
    std::int32_t version = 0;
    if (!ReadFormatVersion(fd, version))
        return "Invalid Document";
    if (version < kOldestWritableVersion)
        return "Invalid Document Version (" + std::to_string(version) + ")";
    std::uint32_t headerLength = 0;
    if (!ReadLittleEndian(fd, headerLength) || headerLength < kMinPlainHeaderLength)
        return InvalidHeaderText(version);
    const off_t headerStart = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (headerStart < 0 || ::fstat(fd, &st) != 0 || headerLength > st.st_size - headerStart)
        return InvalidHeaderText(version);

    std::int64_t place = offset;
    if (offset + kIdRoomAtEnd >= headerLength)
        place = headerLength - kIdRoomAtEnd;
    if (place < 0)
        place = 0;
    // Past the plain-text header lies the enciphered document: never write there.
    if (static_cast<std::uint64_t>(place) + idText.size() > headerLength)
        return "The document id " + idText + " does not fit in the plain text header.";
    if (::lseek(fd, headerStart + static_cast<off_t>(place), SEEK_SET) < 0 ||
        !platform::WriteAll(fd, idText.data(), idText.size()))
        return "Error writing published document: " + path + "\nError: " + std::to_string(errno);
    return {};
}

}  // namespace

bool ReadFormatName(int fd, std::string& name)
{
    std::uint32_t length = 0;
    if (!ReadLittleEndian(fd, length))
        return false;
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (start < 0 || ::fstat(fd, &st) != 0 || length > kMaxFormatNameLength ||
        static_cast<std::int64_t>(length) + 5 > st.st_size - start)
        return false;
    std::uint8_t marker[5];
    if (::lseek(fd, start + static_cast<off_t>(length), SEEK_SET) < 0 ||
        !platform::ReadExact(fd, marker, sizeof marker) || std::memcmp(marker, kHeaderMarker, sizeof marker) != 0)
        return false;
    name.assign(length, '\0');
    if (::lseek(fd, start, SEEK_SET) < 0 || !platform::ReadExact(fd, name.data(), length))
        return false;
    return ::lseek(fd, sizeof marker, SEEK_CUR) >= 0;
}

bool ReadFormatVersion(int fd, std::int32_t& version)
{
    std::string name;
    return ReadFormatName(fd, name) && name == kFormatName && ReadLittleEndian(fd, version);
}

std::string WriteDocumentIdAt(int fd, const std::string& documentName, const std::string& idText,
                              std::int64_t offset)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return "Error opening published document: " + documentName + "\nError: " + std::to_string(errno);
    return WriteDocumentId(fd, documentName, idText, offset);
}

bool SetDocumentId(const std::string& path, const std::string& idText, std::int64_t offset)
{
    std::string failure;
    platform::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.IsOpen()) {
        // A missing document is reported as no document at all.
        failure = errno == ENOENT ? "Invalid Document"
                                  : "Error opening published document: " + path + "\nError: " + std::to_string(errno);
    } else {
        failure = WriteDocumentId(file.get(), path, idText, offset);
        if (!file.Close() && failure.empty())
            failure = "Error writing published document: " + path + "\nError: " + std::to_string(errno);
    }
    if (failure.empty())
        return true;
    platform::ShowMessage(failure, "Error setting document id", platform::MsgIcon::Warning);
    return false;
}

std::int64_t ReadDocumentId(const std::string& path)
{
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::int32_t version = 0;
    if (!file.IsOpen() || !ReadFormatVersion(file.get(), version))
        return 0;
    // The plain-text header follows the version: its rights summary begins
    // with the document-id item.
    char head[4096];
    const ssize_t got = ::read(file.get(), head, sizeof head);
    if (got <= 0)
        return 0;
    const std::string_view text(head, static_cast<std::size_t>(got));
    constexpr std::string_view item = "Document ID: ";
    const std::size_t at = text.find(item);
    if (at == std::string_view::npos)
        return 0;
    std::int64_t id = 0;
    for (std::size_t i = at + item.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && id < (std::int64_t{1} << 40); ++i)
        id = id * 10 + (text[i] - '0');
    return id;
}

}  // namespace upgrade
