/*
 * Tests how MessageTable finds the text for a message id: first from the language file the
 * settings choose in the program's "Languages" folder, then from the built-in table, and last the
 * id itself. Each test moves the program path to a temporary folder, so only the files the test
 * writes there are seen. Each test also starts with the settings file removed, so no earlier
 * choice carries over. The helpers write language files, set the choice and read it back, so a
 * test can check both the texts and the choice the table records after it loads a file or falls
 * back.
 */
#include "core/settings/MessageTable.h"

#include "TestSupport.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <filesystem>

using settings::MessageTable;

namespace {

// The built-in English text of APP_KVQLOAD_ERR, which tests expect whenever no language file gives
// that id a text of its own.
constexpr const char16_t* kLoadError = u"Error Loading KVQ Library. Please reinstall application. (L57)";

// Gives the bytes of a UTF-16 file: a byte-order mark (FF FE for little-endian, FE FF for
// big-endian), then each code unit as two bytes in that order; for example 'N' (0x004E) becomes 4E
// 00 little-endian and 00 4E big-endian.
std::string Utf16File(std::u16string_view text, bool littleEndian)
{
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// A program folder of its own with an empty "Languages/" folder, and a fresh
// settings file for the table.
class MessageTableTest : public ::testing::Test {
protected:
    // Creating the folder means the table finds an existing but empty "Languages" folder. The
    // settings file lives in the viewer data folder, outside the temporary folder, so it must be
    // removed or a choice would carry from one test to the next.
    void SetUp() override
    {
        std::filesystem::create_directories(Languages());
        platform::SetProgramPath(m_dir.File("jxdwriter"));
        std::filesystem::remove(SettingsFile());
    }
    // Puts the program path back at the build's own program so later tests see the shipped files.
    void TearDown() override { platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter"); }

    std::string Languages() const { return m_dir.File("Languages"); }
    static std::string SettingsFile() { return platform::ViewerDataFolder() + "jxdwriter.ini"; }
    static std::string Choice()
    {
        return platform::IniFile(SettingsFile()).ReadString("Settings", "Language", "<none>");
    }
    void Choose(const std::string& name) { platform::IniFile(SettingsFile()).WriteString("Settings", "Language", name); }
    void WriteLanguage(const std::string& name, const std::string& bytes)
    {
        testsupport::WriteFile(Languages() + "/" + name, bytes);
    }

    testsupport::TempDir m_dir;
};

}  // namespace

TEST_F(MessageTableTest, ShippedEnglishFileIsTheBuiltInTable)
{
    // This test alone uses the shipped "Languages" folder, so it points the program path back at
    // the build folder.
    platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter");
    const std::string shipped = testsupport::BinFolder() + "/Languages/English.lng";
    ASSERT_TRUE(testsupport::Exists(shipped));
    // The shipped English.lng must equal the one in the source tree, and each of the 123 built-in
    // ids must read the same through the table as from the built-in table.
    EXPECT_EQ(testsupport::ReadFile(shipped),
              testsupport::ReadFile(std::string(JXD_TEST_SOURCE_DIR) + "/Languages/English.lng"));

    const std::vector<std::u16string> ids = settings::BuiltInMessageIds();
    EXPECT_EQ(ids.size(), 123u);
    EXPECT_EQ(settings::BuiltInMessageText(u"APP_KVQLOAD_ERR"), kLoadError);
    MessageTable table;
    EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), kLoadError);
    EXPECT_EQ(table.LanguageName(), u"English");
    EXPECT_EQ(table.LanguageFilePath(), shipped);
    for (const std::u16string& id : ids) {
        EXPECT_FALSE(settings::BuiltInMessageText(id).empty()) << platform::Utf16ToUtf8(id);
        EXPECT_EQ(table.MessageText(id), settings::BuiltInMessageText(id)) << platform::Utf16ToUtf8(id);
    }
    EXPECT_EQ(settings::BuiltInMessageText(u"ENV_SCREEN_CAPTURE"),
              u"A screen capture program is running.\nPlease close it to view this document.");
    // The narrow MessageText gives the same text as UTF-8.
    EXPECT_EQ(settings::MessageText("APP_KVQLOAD_ERR"), platform::Utf16ToUtf8(kLoadError));
}

TEST_F(MessageTableTest, LookupRules)
{
    WriteLanguage("Test.lng",
                  "Name=Testish\r\n"
                  "APP_KVQLOAD_ERR=First line\\nsecond line\r\n"
                  "PRN_NOT_ALLOWED=\r\n"
                  "doc_invalid=Lower-case id\r\n"
                  "OWN_ID=Only in this file\r\n"
                  "EQUALS=a=b\r\n");
    Choose("Test.lng");
    MessageTable table;
    const struct {
        const char16_t* id;
        std::u16string expected;
    } cases[] = {
        {u"APP_KVQLOAD_ERR", u"First line\nsecond line"},                  // "\n" makes two lines
        {u"PRN_NOT_ALLOWED", settings::BuiltInMessageText(u"PRN_NOT_ALLOWED")},  // empty: built-in
        {u"DOC_INVALID", u"Lower-case id"},                                // ids match in any case
        {u"OWN_ID", u"Only in this file"},
        {u"EQUALS", u"a=b"},                                               // split at the first "="
        {u"NO_SUCH_ID", u"NO_SUCH_ID"},                                    // unknown anywhere: the id
        {u"SRV_HTTP_503", settings::BuiltInMessageText(u"SRV_HTTP_503")}, // missing: built-in
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.MessageText(c.id), c.expected) << platform::Utf16ToUtf8(c.id);
    EXPECT_EQ(table.LanguageName(), u"Testish");
    // Loading the chosen file leaves the recorded choice as it was.
    EXPECT_EQ(Choice(), "Test.lng");
}

TEST_F(MessageTableTest, FileWithoutTheIdFallsBackToTheBuiltInText)
{
    // No choice is written, yet the table loads English.lng; ids this file lacks still get the
    // built-in text.
    WriteLanguage("English.lng", "Name=English\nDOC_INVALID=Not ours\n");
    MessageTable table;
    EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), kLoadError);
    EXPECT_EQ(table.MessageText(u"DOC_INVALID"), u"Not ours");
}

TEST_F(MessageTableTest, EncodingsOfLanguageFiles)
{
    const std::u16string text = u"Name=Fran\u00E7ais\r\nAPP_KVQLOAD_ERR=Biblioth\u00E8que introuvable\r\n";
    const std::string utf8 = platform::Utf16ToUtf8(text);
    // In the Windows-1252 case the literal is split after "\xE7" because a hex escape goes on over
    // every hex digit after it, and the following 'a' is one; the same split is used where file
    // names are written further down.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-16 little-endian", Utf16File(text, true)},
        {"UTF-16 big-endian", Utf16File(text, false)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-8", utf8},
        {"Windows-1252", "Name=Fran\xE7" "ais\r\nAPP_KVQLOAD_ERR=Biblioth\xE8que introuvable\r\n"},
    };
    // Each case overwrites the same file and loads it by path into a fresh table, so one encoding
    // never leaks into the next.
    for (const auto& c : cases) {
        WriteLanguage("Francais.lng", c.bytes);
        MessageTable table;
        EXPECT_TRUE(table.LoadLanguageFile(Languages() + "/Francais.lng")) << c.what;
        EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), u"Biblioth\u00E8que introuvable") << c.what;
        EXPECT_EQ(table.LanguageName(), u"Fran\u00E7ais") << c.what;
    }
}

TEST_F(MessageTableTest, ChoiceOfAFileThatIsNotThereFallsBackToEnglish)
{
    WriteLanguage("English.lng", "Name=English\nAPP_KVQLOAD_ERR=From the English file\n");
    testsupport::WriteFile(m_dir.File("Outside.lng"), "Name=Outside\nAPP_KVQLOAD_ERR=From outside\n");
    // A missing file, a path that climbs out of "Languages", an absolute path outside it and ".."
    // all count as not there.
    for (const std::string& choice : {std::string("Deutsch.lng"), std::string("../Outside.lng"), m_dir.File("Outside.lng"),
                                      std::string("..")}) {
        Choose(choice);
        MessageTable table;
        EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), u"From the English file") << choice;
        EXPECT_EQ(Choice(), "English.lng") << choice;  // the fallback becomes the choice
    }
}

TEST_F(MessageTableTest, AChoiceCarriedOverFromWindowsNamesTheFileInWindows1252)
{
    WriteLanguage("English.lng", "Name=English\nAPP_KVQLOAD_ERR=From the English file\n");
    // The file's name on disk is in UTF-8 while the stored choice names it with one Windows-1252
    // byte, and the table still has to find it.
    WriteLanguage("Fran\xC3\xA7" "ais.lng", "Name=Fran\xC3\xA7" "ais\nAPP_KVQLOAD_ERR=Biblioth\xC3\xA8que introuvable\n");
    Choose("Fran\xE7" "ais.lng");
    MessageTable table;
    EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), u"Biblioth\u00E8que introuvable");
    EXPECT_EQ(table.LanguageName(), u"Fran\u00E7ais");
}

TEST_F(MessageTableTest, NoLanguageFileAtAllUsesTheBuiltInTextsAndTriesAgain)
{
    // The Languages folder is empty, so lookups use the built-in texts and unknown ids come back
    // unchanged.
    MessageTable table;
    EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), kLoadError);
    EXPECT_EQ(table.MessageText(u"NO_SUCH_ID"), u"NO_SUCH_ID");
    EXPECT_FALSE(table.LoadLanguageFile(Languages() + "/Missing.lng"));
    EXPECT_EQ(Choice(), "Missing.lng");  // the choice is recorded all the same
    // Once the file is there, the next lookup loads it.
    WriteLanguage("English.lng", "Name=English\nAPP_KVQLOAD_ERR=Installed later\n");
    Choose("English.lng");
    // The failed load left nothing loaded, so this lookup reads the choice again and loads the
    // file written since.
    EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), u"Installed later");
    // A loaded file is kept for the run.
    WriteLanguage("English.lng", "Name=English\nAPP_KVQLOAD_ERR=Changed on disk\n");
    EXPECT_EQ(table.MessageText(u"APP_KVQLOAD_ERR"), u"Installed later");
}
