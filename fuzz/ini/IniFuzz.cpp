// Any bytes as an initialization file, read and written through
// platform::IniFile, and as the account file.
//
// Input: byte 0 the mode, byte 1 the section and byte 2 the key to write (each
// chosen among the file's own names and a few fixed ones), then the value up
// to the first zero byte, then the file. Mode 0 to 2 write into the file (1
// also through a Batch, 2 also inside a Snapshot, which must give the same
// file); mode 3 takes the file as the account file.
//
// Properties:
//  - every read stays within the documented length; every listed key exists;
//  - a write keeps every other line as it was (a new section may only drop
//    blank lines at the end), replaces or adds exactly the written key's line,
//    and leaves the value of every other key as it was;
//  - reading the written key gives the written value, less its line breaks
//    (cut to the longest value a read gives);
//  - a delete removes exactly one line;
//  - an account read, stored and read again comes back the same, in a file
//    only its owner can read.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "platform/Ini.h"
#include "core/server/ServerConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using fuzzsupport::Check;
using platform::IniFile;

namespace {

// What a read gives for a missing key: no value holds a line feed.
constexpr const char* kMissing = "\n";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The file's lines as the module reads them: split at LF, one CR dropped from
// each line's end, a UTF-8 byte-order mark dropped from the first.
std::vector<std::string> LinesOf(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0)
        lines[0].erase(0, 3);
    return lines;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= text.size())
                return false;
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = code << 6 | (d & 0x3F);
        }
        if ((n == 2 && code < 0x800) || (n == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// A file read line by line as it is: UTF-8 without byte-order marks and
// without zero bytes.
bool PlainText(const std::string& bytes)
{
    return ValidUtf8(bytes) && bytes.find('\0') == std::string::npos && bytes.rfind("\xEF\xBB\xBF", 0) != 0;
}

bool IsBlankLine(const std::string& line)
{
    for (char c : line)
        if (!IsBlank(c))
            return false;
    return true;
}

// Names a write can use and a read find again.
bool UsableSection(std::string_view name)
{
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back()))
        return false;
    return name.find_first_of("[]\r\n") == std::string_view::npos;
}

bool UsableKey(std::string_view name)
{
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back()))
        return false;
    if (name.front() == ';' || name.front() == '#' || name.front() == '[')
        return false;
    return name.find_first_of("=\r\n") == std::string_view::npos;
}

// Section names in the file, found roughly: the module decides which exist.
std::vector<std::string> Sections(const std::vector<std::string>& lines)
{
    std::vector<std::string> names = {"Settings", "Connection", "Updater", "Account", "New Section"};
    for (const std::string& line : lines) {
        const std::size_t open = line.find('[');
        const std::size_t close = line.find(']');
        if (open != std::string::npos && close != std::string::npos && open < close) {
            const std::string name = common::Trim(line.substr(open + 1, close - open - 1));
            if (UsableSection(name))
                names.push_back(name);
        }
    }
    return names;
}

// What reading a written value gives: its line breaks dropped, cut to the
// longest value without splitting a UTF-8 sequence.
std::string ReadBack(std::string_view value)
{
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    if (out.size() > IniFile::kMaxValueLength) {
        std::size_t cut = IniFile::kMaxValueLength;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// The values of the keys of the named sections, read through a snapshot: the
// first 32 keys of the section written, the first 4 of every other (reading
// them all makes each input cost the square of the file's length). Every
// listed key must exist.
Values SomeValues(const IniFile& file, const std::vector<std::string>& sections, const std::string& written)
{
    Values values;
    IniFile::Snapshot snapshot(file);
    std::vector<std::string> seen;
    for (const std::string& section : sections) {
        const std::string lower = common::LowerAscii(section);
        if (std::find(seen.begin(), seen.end(), lower) != seen.end() || !file.SectionExists(section))
            continue;
        seen.push_back(lower);
        const std::vector<std::string> keys = file.KeyNames(section);
        const std::size_t most = lower == common::LowerAscii(written) ? 32 : 4;
        for (std::size_t i = 0; i < keys.size() && i < most; ++i) {
            const std::string value = file.ReadString(section, keys[i], kMissing);
            Check(value != kMissing, "a listed key exists");
            Check(value.size() <= IniFile::kMaxValueLength, "a read value fits the longest value");
            values.emplace(std::pair(lower, common::LowerAscii(keys[i])), value);
        }
    }
    return values;
}

void CheckWrite(const std::string& path, int mode, std::uint8_t sectionChoice, std::uint8_t keyChoice,
                std::string_view value, const std::string& bytes)
{
    const std::vector<std::string> before = LinesOf(bytes);
    const std::vector<std::string> sections = Sections(before);
    IniFile file(path);
    const std::string section = sections[sectionChoice % sections.size()];
    const Values valuesBefore = SomeValues(file, sections, section);

    std::vector<std::string> keys = {"Vers", "ProxPass", "CustMsg", "New Key"};
    for (const std::string& key : file.KeyNames(section))
        if (UsableKey(key))
            keys.push_back(key);
    const std::string key = keys[keyChoice % keys.size()];

    const bool sectionFound = file.SectionExists(section);
    const bool keyFound = file.KeyExists(section, key);
    const bool wrote = file.WriteString(section, key, value);
    const std::string written = fuzzsupport::ReadFile(path);
    if (!wrote) {
        // A file the module cannot read as text is never replaced.
        Check(written == bytes, "a refused write leaves the file as it was");
        return;
    }
    Check(!PlainText(bytes) || (!written.empty() && written.back() == '\n'), "a written file ends with a line break");
    const std::vector<std::string> after = LinesOf(written);
    const std::string keyLine = key + "=";

    // Line by line only for plain UTF-8 text: other files are decoded first.
    if (!PlainText(bytes)) {
    } else if (keyFound) {
        Check(after.size() == before.size(), "a replaced key keeps the number of lines");
        int changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) {
                ++changed;
                Check(after[i].rfind(keyLine, 0) == 0, "the changed line is the key's");
            }
        Check(changed <= 1, "a write changes one line");
    } else if (sectionFound) {
        Check(after.size() == before.size() + 1, "a new key adds one line");
        std::size_t i = 0;
        while (i < before.size() && after[i] == before[i])
            ++i;
        Check(after[i].rfind(keyLine, 0) == 0, "the added line is the key's");
        for (; i < before.size(); ++i)
            Check(after[i + 1] == before[i], "the lines after a new key are kept");
    } else {
        // The lines before it stay; blank lines at the end may go, and a
        // blank line may part the new section from them.
        Check(after.size() >= 2 && after.back().rfind(keyLine, 0) == 0 && after[after.size() - 2] == "[" + section + "]",
              "a new section adds its header and its key at the end");
        std::vector<std::string> kept(after.begin(), after.end() - 2);
        std::vector<std::string> trimmed = before;
        while (!trimmed.empty() && IsBlankLine(trimmed.back()))
            trimmed.pop_back();
        std::vector<std::string> parted = trimmed;
        parted.emplace_back();
        Check(kept == before || kept == trimmed || (!trimmed.empty() && kept == parted),
              "a new section keeps the lines before it");
    }

    if (ValidUtf8(value)) {
        Check(file.ReadString(section, key, kMissing) == ReadBack(value),
              "the written key reads back the written value");
        std::int32_t number = 0;
        Check(file.ReadInteger(section, key, 7) == (IniFile::ParseInteger(ReadBack(value), number) ? number : 7),
              "the written key reads back as the number its value is");
    }
    Values valuesAfter = SomeValues(file, sections, section);
    valuesAfter.erase({common::LowerAscii(section), common::LowerAscii(key)});
    for (const auto& [name, old] : valuesBefore) {
        if (name == std::pair(common::LowerAscii(section), common::LowerAscii(key)))
            continue;
        const auto now = valuesAfter.find(name);
        Check(now != valuesAfter.end() && now->second == old, "every other key keeps its value");
    }

    if (mode == 1) {
        // The same write held in a batch gives the same file.
        const std::string copy = path + ".batch";
        fuzzsupport::WriteFile(copy, bytes);
        IniFile batched(copy);
        {
            IniFile::Batch batch(batched);
            Check(batched.WriteString(section, key, value), "a held write succeeds");
            Check(!ValidUtf8(value) || batched.ReadString(section, key, kMissing) == ReadBack(value),
                  "a held write reads back");
        }
        Check(fuzzsupport::ReadFile(copy) == written, "a batch writes what single writes write");
    } else if (mode == 2) {
        // Inside a snapshot the write reaches the file at once and the copy.
        const std::string copy = path + ".snapshot";
        fuzzsupport::WriteFile(copy, bytes);
        IniFile snapped(copy);
        IniFile::Snapshot snapshot(snapped);
        Check(snapped.WriteString(section, key, value), "a write in a snapshot succeeds");
        Check(fuzzsupport::ReadFile(copy) == written, "a write in a snapshot reaches the file");
        Check(!ValidUtf8(value) || snapped.ReadString(section, key, kMissing) == ReadBack(value),
              "a snapshot sees its own write");
    }

    Check(file.DeleteKey(section, key), "a delete succeeds");
    Check(!PlainText(bytes) || LinesOf(fuzzsupport::ReadFile(path)).size() + 1 == after.size(),
          "a delete removes one line");
}

void CheckAccount(const std::string& bytes)
{
    const std::string path = server::AccountFilePath();
    fuzzsupport::WriteFile(path, bytes);
    server::AccountRecord first;
    server::LoadAccount(first);
    if (!server::SaveAccount(first)) {
        Check(fuzzsupport::ReadFile(path) == bytes, "an account file that cannot be read is never replaced");
        return;
    }
    struct stat st {};
    Check(::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "the account file is its owner's alone");
    server::AccountRecord second;
    const bool complete = server::LoadAccount(second);
    Check(complete == first.IsComplete(), "an account stays complete or incomplete");
    const auto same = [](const std::string& read, const std::string& stored) { return read == ReadBack(stored); };
    Check(same(second.userName, first.userName) && same(second.password, first.password) &&
              same(second.serverAddress, first.serverAddress) &&
              same(second.publisherIdentity, first.publisherIdentity) &&
              same(second.responseKey, first.responseKey),
          "an account stored and read again is the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = fuzzsupport::ScratchFolder("ini");
    static fuzzsupport::SilentBoxes boxes;
    platform::InstallMessageBoxes(&boxes);
    if (size < 3)
        return 0;
    const int mode = data[0] % 4;
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t zero = rest.find('\0');
    const std::string_view value = zero == std::string_view::npos ? std::string_view() : rest.substr(0, zero);
    const std::string bytes(zero == std::string_view::npos ? rest : rest.substr(zero + 1));

    if (mode == 3) {
        CheckAccount(bytes);
        return 0;
    }
    const std::string path = folder + "settings.ini";
    fuzzsupport::WriteFile(path, bytes);
    CheckWrite(path, mode, data[1], data[2], value, bytes);
    return 0;
}
