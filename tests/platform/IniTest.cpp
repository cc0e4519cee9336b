/*
 * Tests IniFile, which reads and writes sectioned key=value files. Section and key names match
 * without regard to case, a write changes only the lines it touches and keeps the file's line
 * ends, byte-order mark and UTF-16 form, and every value reads back as written, with quotes added
 * where reading's trimming would change it. Batch holds writes in the object until its scope ends;
 * Snapshot serves reads from one reading of the file while writes still go straight to it. A file
 * that exists but cannot be read as text is never replaced.
 */
#include "platform/Ini.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::IniFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(IniFile, WritesNewKeysAtTheEndOfTheirSectionAndNewSectionsAtTheEnd)
{
    TempDir dir;
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("Settings", "One", "1"));
    ASSERT_TRUE(ini.WriteString("Connection", "cType", "0"));
    ASSERT_TRUE(ini.WriteString("Settings", "Two", "2"));
    ASSERT_TRUE(ini.WriteString("settings", "one", "uno"));  // replaces, whatever the case
    // The case-blind replace keeps the line where Settings/One stood but takes the key name as
    // last written ("one"); Two is added at the end of its own section, ahead of [Connection].
    EXPECT_EQ(ReadFile(dir.File("a.ini")), "[Settings]\none=uno\nTwo=2\n[Connection]\ncType=0\n");
}

TEST(IniFile, KeepsKeysItDoesNotWriteAndForeignLines)
{
    TempDir dir;
    WriteFile(dir.File("a.ini"), "; comment\r\n[Updater]\r\nLastCheck=45000.5\r\n\r\n[Settings]\r\nA=1\r\n");
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("Updater", "AutoCheck", "0"));
    // Only the new line differs; the file keeps its CR LF line ends.
    EXPECT_EQ(ReadFile(dir.File("a.ini")),
              "; comment\r\n[Updater]\r\nLastCheck=45000.5\r\nAutoCheck=0\r\n\r\n[Settings]\r\nA=1\r\n");
    // Lookups ignore case in both the section and the key name.
    EXPECT_EQ(ini.ReadString("SETTINGS", "a", "x"), "1");

    // Mixed line ends: the file is written with its first line's, and a line
    // that ends in a CR of its own keeps it.
    WriteFile(dir.File("mixed.ini"), "[S]\nA=1\r\nnote\r\r\n");
    ASSERT_TRUE(IniFile(dir.File("mixed.ini")).WriteString("S", "B", "2"));
    // A=1 loses its CR because the first line ends in LF alone.
    EXPECT_EQ(ReadFile(dir.File("mixed.ini")), "[S]\nA=1\nnote\r\r\nB=2\n");
}

TEST(IniFile, ReadsWithDefaultsTrimsAndUnquotes)
{
    TempDir dir;
    // Key has blanks around both name and value, Quoted holds blanks inside double quotes, and
    // Empty has nothing after '='.
    WriteFile(dir.File("a.ini"), "[S]\n  Key  =  some value  \nQuoted=\"  padded  \"\nEmpty=\n");
    const IniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadString("s", "KEY", "d"), "some value");
    // The enclosing quotes are stripped and the blanks inside them kept.
    EXPECT_EQ(ini.ReadString("S", "Quoted", "d"), "  padded  ");
    // An empty value is still a value: the default comes back only for a missing key or section,
    // and KeyExists finds "empty" below.
    EXPECT_EQ(ini.ReadString("S", "Empty", "d"), "");
    EXPECT_EQ(ini.ReadString("S", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("Other", "Key", "d"), "d");
    EXPECT_TRUE(ini.KeyExists("S", "empty"));
    EXPECT_FALSE(ini.KeyExists("S", "missing"));
    // A file that does not exist reads as having no keys, so the default is returned.
    EXPECT_EQ(IniFile(dir.File("none.ini")).ReadString("S", "Key", "d"), "d");
}

// Found by fuzzing: a value that reading trims or unquotes came back changed
// (an account's user name "\"bob\"" read back as "bob").
TEST(IniFile, EveryValueReadsBackAsWritten)
{
    TempDir dir;
    IniFile ini(dir.File("a.ini"));
    // Each case pairs a value with the exact text stored after "K=". A value with leading or
    // trailing blanks, or one that begins and ends with the same quote mark, is wrapped in double
    // quotes so that reading gives it back. A lone quote, mismatched quotes or inner quotes are
    // stored bare.
    const struct {
        const char* value;
        const char* stored;
    } cases[] = {
        {"plain text", "plain text"},
        {"  padded  ", "\"  padded  \""},
        {"\ttab", "\"\ttab\""},
        {"\"quoted\"", "\"\"quoted\"\""},
        {"'single'", "\"'single'\""},
        {"\"", "\""},
        {"\"mixed'", "\"mixed'"},
        {"in \"the\" middle", "in \"the\" middle"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Each write replaces K, so the file always holds just the one section and line.
        ASSERT_TRUE(ini.WriteString("S", "K", c.value));
        EXPECT_EQ(ReadFile(dir.File("a.ini")), std::string("[S]\nK=") + c.stored + "\n") << c.value;
        EXPECT_EQ(ini.ReadString("S", "K", "d"), c.value);
    }
    // A number is read from the text a read gives.
    WriteFile(dir.File("a.ini"), "[S]\nQuoted=\" 12 \"\nSingle='0x10'\nBare=\"7\n");
    // The quotes come off, and the parser's trimming of the blanks gives 12.
    EXPECT_EQ(ini.ReadInteger("S", "Quoted", -1), 12);
    // Single quotes are stripped as well, leaving 0x10, which is 16.
    EXPECT_EQ(ini.ReadInteger("S", "Single", -1), 16);
    // A lone opening quote is not stripped, so "\"7" does not parse and the default -1 comes back.
    EXPECT_EQ(ini.ReadInteger("S", "Bare", -1), -1);
    ASSERT_TRUE(ini.WriteString("S", "Spaced", " 34"));
    // " 34" is stored quoted and read back with its blank, which the parser trims to give 34.
    EXPECT_EQ(ini.ReadInteger("S", "Spaced", -1), 34);
}

TEST(IniFile, CutsLongValuesAt2047Bytes)
{
    TempDir dir;
    IniFile ini(dir.File("a.ini"));
    ini.WriteString("S", "Long", std::string(3000, 'x'));
    // Only the length read back is checked, so the 3000 bytes may be cut either on writing or on
    // reading.
    EXPECT_EQ(ini.ReadString("S", "Long", "").size(), 2047u);
}

TEST(IniFile, DropsLineBreaksSoAValueCannotAddKeys)
{
    TempDir dir;
    IniFile ini(dir.File("a.ini"));
    // The CR and LFs are removed, so "cType=1" and "[X]" stay inside ProxUser's value instead of
    // becoming a key and a section.
    ini.WriteString("Connection", "ProxUser", "bob\r\ncType=1\n[X]");
    EXPECT_FALSE(ini.KeyExists("Connection", "cType"));
    EXPECT_EQ(ini.ReadString("Connection", "ProxUser", ""), "bobcType=1[X]");
}

TEST(IniFile, ParsesIntegers)
{
    // Accepted forms are an optional sign, then decimal or 0x, 0X or $ hex, with blanks around.
    // Hex may use all 32 bits, so $FFFFFFFF is -1, but $1FFFFFFFF needs 33 and fails, as does
    // 2147483648, one past INT32_MAX. Trailing text, a bare prefix, empty text and fractions fail
    // too.
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"42", true, 42},         {"-7", true, -7},           {"+5", true, 5},
        {"0x1F", true, 31},       {"$ff", true, 255},         {"0X10", true, 16},
        {"$FFFFFFFF", true, -1},  {" 12 ", true, 12},         {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"12abc", false, 0},        {"abc", false, 0},
        {"", false, 0},           {"0x", false, 0},           {"$", false, 0},
        {"1.5", false, 0},        {"$1FFFFFFFF", false, 0},
    };
    for (const Case& c : cases) {
        std::int32_t value = 0;
        EXPECT_EQ(IniFile::ParseInteger(c.text, value), c.ok) << c.text;
        // The value is checked only on success, since a failed parse makes no promise about it.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[S]\nHex=0x10\nBad=ten\n");
    const IniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "Hex", 3), 16);
    // Text that does not parse gives the default, just as a missing key does.
    EXPECT_EQ(ini.ReadInteger("S", "Bad", 3), 3);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 3), 3);
}

TEST(IniFile, OwnerOnlyFilesAreCreatedAndKeptPrivate)
{
    TempDir dir;
    IniFile shared(dir.File("shared.ini"));
    shared.WriteString("S", "K", "v");
    // OwnerOnly makes the file mode 0600, while the shared file is expected at 0644.
    IniFile secret(dir.File("secret.ini"), IniFile::Access::OwnerOnly);
    secret.WriteString("S", "K", "v");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("secret.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(dir.File("secret.ini").c_str(), 0644);
    secret.WriteString("S", "K", "w");
    ASSERT_EQ(::stat(dir.File("secret.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.File("shared.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(IniFile, AWriteThatCannotReachTheFileSaysSo)
{
    TempDir dir;
    WriteFile(dir.File("blocker"), "a file where a folder should be");
    IniFile ini(dir.File("blocker/a.ini"));
    // The path under a regular file cannot be created, so the write fails, a later read does not
    // see the value, and blocker keeps its content.
    EXPECT_FALSE(ini.WriteString("S", "K", "v"));
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(ReadFile(dir.File("blocker")), "a file where a folder should be");
}

TEST(IniFile, ABatchWritesTheFileOnceAtItsEnd)
{
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[S]\nOld=1\n");
    IniFile ini(dir.File("a.ini"));
    {
        // While the batch lives, writes stay in the object and are not written to the file.
        IniFile::Batch batch(ini);
        ini.WriteString("S", "New", "2");
        ini.WriteInteger("T", "N", 3);
        EXPECT_EQ(ReadFile(dir.File("a.ini")), "[S]\nOld=1\n");  // not yet written
        EXPECT_EQ(ini.ReadString("S", "New", ""), "2");           // but seen through the object
        EXPECT_EQ(ini.ReadInteger("T", "N", 0), 3);
    }
    // At the batch's end one write adds New to S and appends the new section T.
    EXPECT_EQ(ReadFile(dir.File("a.ini")), "[S]\nOld=1\nNew=2\n[T]\nN=3\n");
    ini.WriteString("S", "Old", "9");  // after the batch, writes reach the file at once again
    EXPECT_EQ(ReadFile(dir.File("a.ini")), "[S]\nOld=9\nNew=2\n[T]\nN=3\n");
}

TEST(IniFile, ASnapshotReadsTheFileOnceAndWritesThrough)
{
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[S]\nA=1\nB=text\n");
    IniFile ini(dir.File("a.ini"));
    {
        // From here on, reads through ini come from the file's content as read at this point.
        const IniFile::Snapshot snapshot(ini);
        WriteFile(dir.File("a.ini"), "[S]\nA=2\n");  // changed behind the object's back
        EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
        EXPECT_EQ(ini.ReadString("S", "B", ""), "text");
        EXPECT_TRUE(ini.KeyExists("S", "B"));
        // KeyNames lists the keys in file order.
        EXPECT_EQ(ini.KeyNames("S"), std::vector<std::string>({"A", "B"}));
        // A write reaches the file at once, made on the copy, and is read back.
        ASSERT_TRUE(ini.WriteString("S", "C", "3"));
        EXPECT_EQ(ReadFile(dir.File("a.ini")), "[S]\nA=1\nB=text\nC=3\n");
        EXPECT_EQ(ini.ReadInteger("S", "C", 0), 3);
    }
    EXPECT_EQ(ReadFile(dir.File("a.ini")), "[S]\nA=1\nB=text\nC=3\n") << "nothing is written at its end";
    WriteFile(dir.File("a.ini"), "[S]\nA=5\n");
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 5) << "after it, reads go to the file again";

    // Without a file: the defaults, and no file is made.
    IniFile missing(dir.File("missing.ini"));
    {
        // With no file, the snapshot holds no keys and reads give the defaults.
        const IniFile::Snapshot snapshot(missing);
        EXPECT_EQ(missing.ReadString("S", "A", "default"), "default");
        EXPECT_FALSE(missing.SectionExists("S"));
    }
    // Neither the reads nor the end of the snapshot created the file.
    EXPECT_FALSE(testsupport::Exists(dir.File("missing.ini")));
}

namespace {

std::string Utf16Le(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}  // namespace

// Files written on Windows: Notepad's "Unicode" (UTF-16 with its mark) is read
// and stays UTF-16; the line ends and a UTF-8 mark stay as the file has them.
TEST(IniFile, KeepsTheFormOfFilesWrittenOnWindows)
{
    TempDir dir;
    const std::string unicode = dir.File("unicode.ini");
    WriteFile(unicode, Utf16Le(u"[Settings]\r\nCustMsg=Zugriff verweigert \u2013 gr\u00FC\u00DFe\r\nKeep=1\r\n"));
    IniFile ini(unicode);
    // The UTF-16 text is read back as UTF-8.
    EXPECT_EQ(ini.ReadString("Settings", "CustMsg", ""), "Zugriff verweigert – grüße");
    ASSERT_TRUE(ini.WriteString("Settings", "Keep", "2"));
    ASSERT_TRUE(ini.WriteString("Proxy", "User", "Zoë"));
    // The file stays UTF-16 with CR LF: Keep is changed in place, and the new section is written
    // in the same form, with the UTF-8 "Zoë" stored as UTF-16.
    EXPECT_EQ(ReadFile(unicode),
              Utf16Le(u"[Settings]\r\nCustMsg=Zugriff verweigert \u2013 gr\u00FC\u00DFe\r\nKeep=2\r\n"
                      u"[Proxy]\r\nUser=Zo\u00EB\r\n"));

    // 8-bit values are given as they are (the texts among them are decoded
    // by their readers); a write changes only its own line.
    const std::string western = dir.File("western.ini");
    WriteFile(western, "[Settings]\r\nA=Caf\xE9\r\nB=x\r\n");
    IniFile old(western);
    // The byte \xE9, which is not valid UTF-8, comes back raw rather than converted.
    EXPECT_EQ(old.ReadString("Settings", "A", ""), "Caf\xE9");
    ASSERT_TRUE(old.WriteString("Settings", "B", "y"));
    EXPECT_EQ(ReadFile(western), "[Settings]\r\nA=Caf\xE9\r\nB=y\r\n");

    const std::string marked = dir.File("marked.ini");
    WriteFile(marked, "\xEF\xBB\xBF[S]\nA=1\n");
    ASSERT_TRUE(IniFile(marked).WriteString("S", "B", "2"));
    // The UTF-8 mark stays at the front, and the new key is added to S.
    EXPECT_EQ(ReadFile(marked), "\xEF\xBB\xBF[S]\nA=1\nB=2\n");
}

// A file that is there but cannot be read would lose every key it holds if
// a write replaced it: the write fails, says why, and leaves it. The cases
// hold for root too.
TEST(IniFile, AFileThatCannotBeReadIsNeverReplaced)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    const std::string folder = dir.File("folder.ini");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string binary = dir.File("binary.ini");
    // The text is followed by a NUL and a control byte, so the file is not text.
    const char binaryBytes[] = "[Connection]\nProxyPass=secret\n\0\x01garbage";
    WriteFile(binary, std::string(binaryBytes, sizeof binaryBytes - 1));
    const std::string halfUtf16 = dir.File("half.ini");
    // One stray byte after the UTF-16 data makes the length odd, which cuts the last code unit in
    // half.
    WriteFile(halfUtf16, Utf16Le(u"[Connection]\r\nProxy=1\r\n") + "\x41");
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"a folder", folder, "Is a directory"},
        {"no text", binary, "not a text file"},
        {"cut UTF-16", halfUtf16, "cut short"},
        {"a pipe", fifo, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder or pipe cannot be read as a file, and reading a pipe with no writer would
        // block, so those cases take no before-content.
        const std::string before = c.path == folder || c.path == fifo ? "" : ReadFile(c.path);
        IniFile ini(c.path);
        std::string error;
        // Readable explains why, and the message must include the path.
        EXPECT_FALSE(ini.Readable(&error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_FALSE(ini.WriteString("Settings", "Key", "value"));
        EXPECT_NE(ini.LastError().find("Nothing was written"), std::string::npos) << ini.LastError();
        // A delete is a write as well, and it is refused too.
        EXPECT_FALSE(ini.DeleteKey("Connection", "Proxy"));
        {
            IniFile::Batch batch(ini);
            ini.WriteString("Settings", "Key", "value");
            // Commit writes the pending change now and returns false here, so the batch's failure
            // can be seen.
            EXPECT_FALSE(batch.Commit());
        }
        if (!before.empty()) {
            EXPECT_EQ(ReadFile(c.path), before);
        }
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        // The folder and the pipe must still be what they were, not replaced by regular files.
        EXPECT_EQ(S_ISDIR(st.st_mode), c.path == folder);
        EXPECT_EQ(S_ISFIFO(st.st_mode), c.path == fifo);
    }
    // A missing file is no error: it has no keys yet.
    IniFile fresh(dir.File("new.ini"));
    EXPECT_TRUE(fresh.Readable());
    EXPECT_TRUE(fresh.WriteString("S", "K", "v"));
}
