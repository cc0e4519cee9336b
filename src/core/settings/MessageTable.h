#pragma once
// The table of user messages that can be translated. Each message has a
// textual id and a built-in English text (the same table serves the viewer of
// the product family, so it holds many more ids than the writer looks up); a
// language file may give another text.
//
// Language files are "*.lng" files in the folder "Languages/" beside the
// program: lines of "id=text" (UTF-16 with a byte-order mark, or UTF-8), the
// line "Name" giving the language's own name; "\n" in a text stands for a line
// break. The choice of language file is kept under "Language" in the section
// "Settings" of the table's own settings file, "<program file name>.ini" in
// the viewer's data folder.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

inline constexpr const char* kDefaultLanguageFile = "English.lng";

class MessageTable {
public:
    // Creates the table's data folder when it is missing.
    MessageTable();

    // The text of a message: the loaded language file's (the chosen file is
    // loaded at the first lookup), else the built-in English text, else the
    // id itself. Never fails.
    std::u16string MessageText(std::u16string_view id);

    // Loads one language file and records it as the choice. False when the
    // file cannot be read or holds no lines (lookups then fall back to the
    // built-in texts and try to load the file again).
    bool LoadLanguageFile(const std::string& path);

    std::u16string LanguageName() const;
    std::string LanguageFilePath() const;
    const std::string& SettingsFilePath() const { return m_settingsFile; }

    // "Languages/" beside the program.
    static std::string LanguagesFolder();

private:
    using Line = std::pair<std::u16string, std::u16string>;  // id, text

    void LoadChosenFile();
    bool LoadLocked(const std::string& path);

    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
    std::u16string m_languageName;
    std::string m_languageFile;
    const std::string m_settingsFile;
};

// The one table of the run.
MessageTable& Language();

// MessageText of the run's table, with a narrow (UTF-8) id and text.
std::string MessageText(std::string_view id);

// The built-in English text of an id (line breaks in place); empty when the
// table does not hold the id.
std::u16string BuiltInMessageText(std::u16string_view id);

// The ids of the built-in table, in the order of the shipped English file.
std::vector<std::u16string> BuiltInMessageIds();

}  // namespace settings
