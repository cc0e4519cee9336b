// The updater's rules that need no server: version comparison, the weekly
// check, day numbers, temporary names, progress texts, checksums.

#include "core/update/Updater.h"

#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "platform/Ini.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using testsupport::WriteFile;

// Fixture for rules that run without a server; Newer feeds each piece of update information
// through a file so IsNewerVersion reads it just as it would a downloaded one.
class UpdateRulesTest : public updatetest::UpdateFixture {
protected:
    // Writes update information and asks whether it is newer than this program (1.1.4.424).
    bool Newer(const std::string& info)
    {
        const std::string path = m_work.File("Update.inf");
        WriteFile(path, info);
        // "unchanged" is a marker: the cases below expect the address to be replaced by the
        // information's Url only when the version is newer, and to stay "unchanged" otherwise.
        m_updater->SetAddress("unchanged");
        m_updater->SetTargetFile(path);
        return m_updater->IsNewerVersion();
    }

    // The section must carry the running program's file name; a section under any other name is
    // ignored, as the missing-section test shows.
    std::string Section() const { return "[" + platform::ProgramFileName() + "]\r\n"; }
};

TEST_F(UpdateRulesTest, VersionIsComparedPartByPart)
{
    struct Case {
        const char* version;
        bool newer;
    };
    // Each of the four parts is compared as a number, and the first unequal part decides:
    // "1.1.3.9999" is older because 3 < 4 in the third part, whatever the fourth is. The cases
    // also expect no newer result for two, three or five parts, a leading space or a negative
    // part. For "1.1.4a.500" they expect a newer result.
    const Case cases[] = {
        {"1.1.4.424", false},   {"1.1.4.425", true},     {"1.1.5.0", true},    {"1.2.0.0", true},
        {"2.0.0.0", true},      {"1.1.3.9999", false},   {"1.0.9.9", false},   {"0.99.99.99", false},
        {"2.0", false},         {"1.2.0", false},        {"", false},          {"1.1.4.424.9", false},
        {"1.1.4a.500", true},   {" 1.1.4.423", false},   {"1.1.-4.500", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(Newer(Section() + "Vers=" + c.version + "\r\nUrl=https://x/setup\r\n"), c.newer);
        EXPECT_EQ(m_updater->Address(), c.newer ? "https://x/setup" : "unchanged");
    }
}

TEST_F(UpdateRulesTest, NewerVersionTakesItsAddressAndChecksum)
{
    // Lines end in a bare LF here, and the Sha256 value is trimmed and lowercased: " ABCDEF0123 "
    // gives "abcdef0123".
    ASSERT_TRUE(Newer(Section() + "Vers=3.0.0.0\nUrl=https://host/s.bin\nSha256= ABCDEF0123 \n"));
    EXPECT_EQ(m_updater->Address(), "https://host/s.bin");
    EXPECT_EQ(m_updater->ExpectedSha256(), "abcdef0123");

    ASSERT_TRUE(Newer(Section() + "Vers=3.0.0.0\n"));
    EXPECT_EQ(m_updater->Address(), "") << "Url defaults to empty";
}

TEST_F(UpdateRulesTest, MissingSectionOrVersionIsNotNewer)
{
    EXPECT_FALSE(Newer("[SomeOtherProgram]\r\nVers=9.0.0.0\r\n"));
    EXPECT_FALSE(Newer(Section() + "Url=https://x/setup\r\n")) << "\"Vers\" defaults to 1.0.0.0";
    EXPECT_FALSE(Newer("not an initialization file at all"));
}

TEST_F(UpdateRulesTest, UnreadableOwnVersionIsNotNewer)
{
    const std::string plain = m_work.File("jxdwriter");
    WriteFile(plain, "no version block here");
    platform::SetProgramPath(plain);
    EXPECT_FALSE(Newer("[jxdwriter]\nVers=9.9.9.9\n"));
}

TEST_F(UpdateRulesTest, TargetThatCannotBeCreatedIsAFailedDownload)
{
    // The target's folder does not exist, and the expected result is the write message rather than
    // the one for failed reads.
    m_updater->SetAddress("https://127.0.0.1:1/Update.inf");
    m_updater->SetTargetFile(m_work.File("missing-folder/upw_.tmp"));
    m_updater->DownloadToFile();
    EXPECT_EQ(m_updater->Result(), "Can't write update data ...");
    EXPECT_FALSE(m_updater->Busy());
}

TEST_F(UpdateRulesTest, WeeklyRule)
{
    // now is 45678.5, so exactly one week back is 45671.5. The difference counts either way, and a
    // check is due from seven days: 45671.6 (6.9 days) is not due, 45685.5 (seven days ahead) is
    // due, and 45684 (5.5 ahead) is not. An unreadable time parses to 0 and is due. "45671,9"
    // reads as 45671, which is 7.5 days back. AutoCheck "0" turns the check off, and any other
    // value leaves it on.
    const double now = 45678.5;
    struct Case {
        const char* name;
        const char* autoCheck;  // null: key missing
        const char* lastCheck;
        bool due;
    };
    const Case cases[] = {
        {"checked yesterday", nullptr, "45677.5", false},
        {"six days and a bit", nullptr, "45671.6", false},
        {"exactly a week", nullptr, "45671.5", true},
        {"a month", nullptr, "45648.5", true},
        {"a week in the future", nullptr, "45685.5", true},
        {"days in the future", nullptr, "45684", false},
        {"unreadable", nullptr, "yesterday", true},
        {"decimal comma keeps whole days only", nullptr, "45671,9", true},
        {"automatic check off", "0", "45000", false},
        {"any other value checks", "2", "45000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file for each case keeps keys from one case out of the next.
        std::remove(m_settings.c_str());
        platform::IniFile settings(m_settings);
        if (c.autoCheck)
            settings.WriteString("Updater", "AutoCheck", c.autoCheck);
        settings.WriteString("Updater", "LastCheck", c.lastCheck);
        EXPECT_EQ(update::IsAutoCheckDue(m_settings, now), c.due);
        // IsAutoCheckDue never rewrites a time that is already there, even an unreadable one.
        EXPECT_EQ(settings.ReadString("Updater", "LastCheck", ""), c.lastCheck) << "an existing time is kept";
    }
}

TEST_F(UpdateRulesTest, FirstRunRecordsTheTimeAndIsNotDue)
{
    // With no LastCheck, the first call records now and reports not due.
    EXPECT_FALSE(update::IsAutoCheckDue(m_settings, 45678.25));
    const platform::IniFile settings(m_settings);
    EXPECT_EQ(settings.ReadString("Updater", "LastCheck", ""), "45678.25");
    EXPECT_FALSE(settings.KeyExists("Updater", "AutoCheck")) << "the program never writes AutoCheck";
    // 45685.2 is 6.95 days after 45678.25, so it is not due; 45685.25 is exactly seven days after
    // it and is due.
    EXPECT_FALSE(update::IsAutoCheckDue(m_settings, 45685.2));
    EXPECT_TRUE(update::IsAutoCheckDue(m_settings, 45685.25));

    // MarkUpdateChecked overwrites the stored time with the value it is given.
    update::MarkUpdateChecked(m_settings, 45700.125);
    EXPECT_EQ(settings.ReadString("Updater", "LastCheck", ""), "45700.125");
}

TEST(DayNumbers, WrittenWithAPointAndReadWithCRules)
{
    // Whole days have no point, and digits beyond the shown precision are dropped:
    // 45123.123456789012345 gives "45123.123456789".
    EXPECT_EQ(update::DayNumberText(45000.5), "45000.5");
    EXPECT_EQ(update::DayNumberText(45000), "45000");
    EXPECT_EQ(update::DayNumberText(45123.123456789012345), "45123.123456789");

    struct Case {
        const char* text;
        double value;
    };
    // Leading spaces are skipped, trailing text ends the number, and a comma stops it ("45000,75"
    // gives 45000). Text that is no number, empty text, and a value out of range such as "1e400"
    // all give 0.
    const Case cases[] = {
        {"45000.5", 45000.5}, {"  45000.25x", 45000.25}, {"45000,75", 45000}, {"+3.5", 3.5},
        {"-2", -2},           {"abc", 0},                {"", 0},            {"1e400", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(update::ParseDayNumber(c.text), c.value) << c.text;

    // Today, counted from 30 December 1899 (day 25569 is 1 January 1970).
    const double unixDays = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569;
    // One day of tolerance covers the time zone and the moment the test runs.
    EXPECT_NEAR(update::CurrentDayNumber(), unixDays, 1.0);
}

TEST(UpdateNames, TemporaryAndSetupNames)
{
    testsupport::TempDir folder;
    // The first free name wins: upw_.tmp, then upw_1.tmp, then upw_2.tmp once those files exist.
    EXPECT_EQ(update::UpdateTempFileName(folder.Path()), folder.File("upw_.tmp"));
    WriteFile(folder.File("upw_.tmp"), "earlier");
    EXPECT_EQ(update::UpdateTempFileName(folder.Path()), folder.File("upw_1.tmp"));
    WriteFile(folder.File("upw_1.tmp"), "earlier too");
    EXPECT_EQ(update::UpdateTempFileName(folder.Path()), folder.File("upw_2.tmp"));

    // Only the file's own extension changes, matched without regard to case, so a folder named
    // x.tmp is left alone.
    EXPECT_EQ(update::SetupFileName("/t/upw_.tmp"), "/t/upw_.exe");
    EXPECT_EQ(update::SetupFileName("/t/upw_12.tmp"), "/t/upw_12.exe");
    EXPECT_EQ(update::SetupFileName("/var/x.tmp/upw_.TMP"), "/var/x.tmp/upw_.exe") << "the folder keeps its name";
}

TEST(UpdateTexts, ProgressReadsAsInEachWindow)
{
    struct Case {
        int percent;
        const char* main;
        const char* about;
    };
    // 100 and negative values both read "Done."; the two windows place the ellipsis differently.
    const Case cases[] = {
        {0, "Downloading updates please wait... (0%)", "Downloading updates please wait (0%)..."},
        {42, "Downloading updates please wait... (42%)", "Downloading updates please wait (42%)..."},
        {99, "Downloading updates please wait... (99%)", "Downloading updates please wait (99%)..."},
        {100, "Done.", "Done."},
        {-1, "Done.", "Done."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update::MainWindowProgressText(c.percent), c.main);
        EXPECT_EQ(update::AboutBoxProgressText(c.percent), c.about);
    }
}

TEST(UpdateChecksum, Sha256OfAFile)
{
    testsupport::TempDir folder;
    WriteFile(folder.File("abc"), "abc");
    EXPECT_EQ(update::FileSha256(folder.File("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read buffer.
    WriteFile(folder.File("big"), std::string(300000, 'q'));
    // 300000 bytes span several reads, and the result is checked against the test helper's digest.
    EXPECT_EQ(update::FileSha256(folder.File("big")), updatetest::Sha256Hex(folder.File("big")));
    // A file that cannot be opened gives an empty digest.
    EXPECT_EQ(update::FileSha256(folder.File("absent")), "");
}

// Which copies the package manager updates: a file its database knows, by
// either name of a merged /usr (ls stands for a packaged program here), and
// one in a folder the user may write that it does not know.
TEST(PackagedInstall, PackageDatabaseOrAFolderTheUserCannotWrite)
{
    testsupport::TempDir folder;
    WriteFile(folder.File("jxdwriter"), "a program of the user's own");
    // A name with '*' checks that the lookup does not take the path as a pattern.
    WriteFile(folder.File("jxd*writer"), "a name the database would take as a pattern");
    struct Case {
        std::string program;
        std::string package;
        bool managed;
    };
    const Case cases[] = {
        {"/bin/ls", "coreutils", true},
        {"/usr/bin/ls", "coreutils", true},
        {folder.File("jxdwriter"), "", false},
        {folder.File("jxd*writer"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Starting from "unchanged" shows that the out-value is overwritten with an empty name
        // when no package owns the file, and OwningPackage must agree with it.
        std::string package = "unchanged";
        EXPECT_EQ(update::IsPackageManaged(c.program, &package), c.managed);
        EXPECT_EQ(package, c.package);
        EXPECT_EQ(update::OwningPackage(c.program), c.package);
    }
}

}  // namespace
