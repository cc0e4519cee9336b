/*
 * Reads the plain start of a protected document straight from the file: its format version, then a
 * four-byte little-endian length and a rights summary of that length. ReadPlainHeader checks the
 * file's kind, and the length against the bytes actually left in the file, before it reads the
 * summary. RightsItems splits the summary text into named items, and DocumentIdOf builds on
 * RightsItems to pick out the id's digits.
 */
#include "jxd/DocumentFacts.h"

#include "common/Text.h"
#include "platform/FileDescriptor.h"
#include "core/upgrade/DocumentHeader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace jxd {
namespace {

// The builder never writes a longer rights summary.
constexpr std::uint32_t kMaxRightsSummary = 65536;
// This one status is given for every header that does not parse, whatever part of it failed.
const char* const kNotDocument = "not a protected document";

}  // namespace

bool ReadPlainHeader(const std::string& path, PlainHeaderFacts& facts, std::string& error)
{
    // Resetting first means a failed read leaves no values from an earlier call in facts.
    facts = PlainHeaderFacts{};
    // Under POSIX, O_NONBLOCK keeps open from blocking on a FIFO that has no writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling terminal.
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    facts.fileSize = static_cast<std::uint64_t>(st.st_size);
    if (!upgrade::ReadFormatVersion(fd.get(), facts.formatVersion)) {
        error = kNotDocument;
        return false;
    }
    facts.formatName = upgrade::kFormatName;
    std::uint8_t lengthBytes[4];
    if (!platform::ReadExact(fd.get(), lengthBytes, sizeof lengthBytes)) {
        error = kNotDocument;
        return false;
    }
    // Little-endian: the bytes 10 00 00 00 give 16. The last byte is cast first, because a
    // promoted int above 0x7F shifted by 24 would overflow.
    const std::uint32_t length = lengthBytes[0] | (lengthBytes[1] << 8) | (lengthBytes[2] << 16) |
                                 (static_cast<std::uint32_t>(lengthBytes[3]) << 24);
    const off_t here = ::lseek(fd.get(), 0, SEEK_CUR);
    // The length must stay within the cap and within the bytes left after the current offset. For
    // example, a 100-byte file with the offset at 12 allows at most 88.
    if (length > kMaxRightsSummary || here < 0 || length > static_cast<std::uint64_t>(st.st_size - here)) {
        error = kNotDocument;
        return false;
    }
    facts.rightsSummary.resize(length);
    if (length > 0 && !platform::ReadExact(fd.get(), facts.rightsSummary.data(), length)) {
        // When errno is 0 after the short read, EIO's text is reported.
        error = std::string("cannot read: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> RightsItems(const std::string& summary)
{
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    // Using <= lets a summary without a trailing ';' still give its last item. After the last
    // item, start is size + 1 and the loop ends. An empty summary gives no items.
    while (start <= summary.size()) {
        std::size_t end = summary.find(';', start);
        if (end == std::string::npos)
            end = summary.size();
        const std::string item = common::Trim(std::string_view(summary).substr(start, end - start));
        start = end + 1;
        if (item.empty())
            continue;
        const std::size_t colon = item.find(':');
        // With no colon, substr(0, npos) keeps the whole item as the name and the value stays
        // empty.
        std::string name = common::Trim(item.substr(0, colon));
        std::string value = colon == std::string::npos ? std::string() : common::Trim(item.substr(colon + 1));
        bool merged = false;
        // The linear search keeps each name at the position where it first appeared.
        for (auto& [known, knownValue] : items) {
            if (known == name) {
                // The "; " separator is added only when both sides are non-empty. For example,
                // "A:1;A:2;B" gives (A, "1; 2") and (B, "").
                knownValue += (knownValue.empty() || value.empty() ? "" : "; ") + value;
                merged = true;
                break;
            }
        }
        if (!merged)
            items.emplace_back(std::move(name), std::move(value));
    }
    return items;
}

std::string DocumentIdOf(const std::string& summary)
{
    for (const auto& [name, value] : RightsItems(summary)) {
        if (name != "Document ID")
            continue;
        std::string digits;
        // Digits stop at the first other character: "17 (old)" gives "17" and "x17" gives an empty
        // id. A repeated id merged into "17; 18" also yields "17".
        for (const char c : value) {
            if (c < '0' || c > '9')
                break;
            digits += c;
        }
        return digits;
    }
    return {};
}

}  // namespace jxd
