// Any bytes as a message table (a "*.lng" language file), and as the
// settings file that names the chosen table.
//
// Input: byte 0 even: the rest is a language file, loaded with
// LoadLanguageFile and looked up; odd: the rest is the table's settings file,
// and a new table loads the file it names.
//
// Properties: a file loads exactly when it holds text (UTF-16 after either
// byte-order mark, else UTF-8 with or without its mark, or Windows-1252 when
// it is not UTF-8); each id's text is its
// first line's text (ids without regard to letter case), "\n" made a line
// break, or, when that is empty, the built-in text, or else the id itself; the
// language name is the text of the line "Name". A chosen file is only ever
// read from the languages folder beside the program, and English.lng stands
// in for any name that is not a file there.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "core/settings/MessageTable.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using fuzzsupport::Check;

namespace {

std::u16string Decoded(const std::string& bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(byte(0) == 0xFF ? static_cast<char16_t>(byte(i) | byte(i + 1) << 8)
                                           : static_cast<char16_t>(byte(i) << 8 | byte(i + 1)));
        return text;
    }
    // Text that is not UTF-8 was written on Windows, in Windows-1252.
    return platform::Utf8ToUtf16(platform::Utf8OrWindows1252(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes));
}

// Lines at CR LF, CR or LF, each split at its first "=".
std::vector<std::pair<std::u16string, std::u16string>> Entries(const std::u16string& text)
{
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    std::u16string line;
    const auto end = [&] {
        const std::size_t equals = line.find(u'=');
        entries.emplace_back(line.substr(0, equals), equals == std::u16string::npos ? u"" : line.substr(equals + 1));
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            end();
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            line.push_back(text[i]);
        }
    }
    if (!line.empty())
        end();
    return entries;
}

const std::u16string* First(const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                            const std::u16string& id)
{
    for (const auto& entry : entries)
        if (common::EqualsNoCase(entry.first, id))
            return &entry.second;
    return nullptr;
}

std::u16string WithBreaks(std::u16string text)
{
    // Stated apart from the module's own scan: each backslash followed by
    // "n", left to right, becomes a line break.
    for (std::size_t at = text.find(u"\\n"); at != std::u16string::npos; at = text.find(u"\\n", at + 1))
        text.replace(at, 2, u"\n");
    return text;
}

void CheckLanguageFile(const std::string& path, const std::string& bytes)
{
    fuzzsupport::WriteFile(path, bytes);
    const std::vector<std::pair<std::u16string, std::u16string>> entries = Entries(Decoded(bytes));
    settings::MessageTable table;
    Check(table.LoadLanguageFile(path) == !entries.empty(), "a file loads exactly when it holds a line");
    const std::u16string* name = First(entries, u"Name");
    Check(table.LanguageName() == (name ? *name : u""), "the language name is the line \"Name\"");

    std::vector<std::u16string> ids = {u"x-not-an-id"};
    const std::vector<std::u16string> builtIn = settings::BuiltInMessageIds();
    ids.insert(ids.end(), builtIn.begin(), builtIn.begin() + std::min<std::size_t>(builtIn.size(), 3));
    for (std::size_t i = 0; i < entries.size() && i < 16; ++i)
        if (!entries[i].first.empty())
            ids.push_back(entries[i].first);
    for (const std::u16string& id : ids) {
        const std::u16string* text = First(entries, id);
        std::u16string expected = text ? WithBreaks(*text) : u"";
        if (expected.empty())
            expected = settings::BuiltInMessageText(id);
        if (expected.empty())
            expected = id;
        Check(table.MessageText(id) == expected, "an id's text is its file's, the built-in one, or the id");
    }
}

void CheckChosenFile(const std::string& bytes)
{
    settings::MessageTable probe;
    fuzzsupport::WriteFile(probe.SettingsFilePath(), bytes);
    const std::string chosen = platform::IniFile(probe.SettingsFilePath()).ReadString("Settings", "Language", "English.lng");
    const std::string folder = settings::MessageTable::LanguagesFolder();
    const bool plain = !chosen.empty() && chosen != "." && chosen != ".." && chosen.find('/') == std::string::npos;
    const std::string expected = plain && platform::IsExistingFile(folder + chosen) ? chosen : "English.lng";

    settings::MessageTable table;
    Check(!table.MessageText(u"x-not-an-id").empty(), "a lookup gives a text");
    Check(table.LanguageFilePath() == folder + expected, "a chosen file is read from the languages folder only");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = fuzzsupport::ScratchFolder("lng");
    static fuzzsupport::SilentBoxes boxes;
    platform::InstallMessageBoxes(&boxes);
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0)
        CheckLanguageFile(folder + "Fuzz.lng", bytes);
    else
        CheckChosenFile(bytes);
    return 0;
}
