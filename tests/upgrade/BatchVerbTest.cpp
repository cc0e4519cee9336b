// The start-up verb "/batchup": the window shown for the user, the
// unattended run over names and patterns with its final message and exit
// status, a missing reader library, and the real program run without a
// display.

#include "BatchTestSupport.h"

#include "ExtrasTestSupport.h"
#include "TestSupport.h"
#include "core/cmdline/CmdLineParser.h"
#include "common/Text.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/StopSignals.h"
#include "platform/Utf.h"
#include "platform/qt/QtPlatform.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/upgrade/BatchUpgradeVerb.h"
#include "core/upgrade/UpgradeStatus.h"

#include "ChildProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace {

using guitest::Control;
using testsupport::Exists;
using testsupport::WriteFile;

constexpr const char* kAllUpToDate = "Batch document upgrade done. Documents are up to date.";

class BatchVerb : public batchtest::BatchUpgradeTest {
protected:
    // Runs the verb with these arguments after the program; gives the exit
    // status the program would end with.
    int RunVerb(const std::vector<std::string>& arguments)
    {
        // argv[0] must be the program itself, as on a real command line, so the parser sees the
        // switches and names from index 1 on; each UTF-8 argument is converted because the parser
        // takes UTF-16 strings.
        std::vector<std::u16string> argv{platform::Utf8ToUtf16(platform::ProgramPath())};
        for (const std::string& argument : arguments)
            argv.push_back(platform::Utf8ToUtf16(argument));
        cmdline::CmdLineParser parser(argv);
        // Checked first so that arguments the parser does not read as this verb fail here, not
        // later as a puzzling exit status.
        EXPECT_TRUE(parser.IsBatchUpgradeVerb());
        // The fixture's client serves the document keys; the status is not taken from this call
        // but read afterwards through BatchUpgradeExitStatus.
        upgrade::RunBatchUpgradeVerb(parser, *client, nullptr);
        return upgrade::BatchUpgradeExitStatus();
    }

    // An upgradable document registered on the server, in `dir`.
    std::string OldDocument(const std::string& dir, const std::string& name, std::int32_t version = 10)
    {
        // Registering the sample's hashText with the test key is what lets the upgrade obtain the
        // key; an unregistered sample fails with "Unknown document", as in the test further down.
        const kvqtest::TestDocument old = Sample(version);
        Register(old.hashText, batchtest::kKey);
        const std::string path = dir + "/" + name;
        // EXPECT rather than ASSERT, so the helper still returns the path and the caller carries
        // on after a reported write failure.
        EXPECT_TRUE(kvqtest::WriteTestDocument(path, old));
        return path;
    }

    // The most recent box, or a default request when none was shown, so its fields can be read
    // without checking the count first; tests assert the count where it matters.
    platform::MessageRequest LastBox() const
    {
        const std::vector<platform::MessageRequest> shown = boxes.Shown();
        return shown.empty() ? platform::MessageRequest{} : shown.back();
    }
};

// With no names the verb opens the window instead of running; the Make Backup box follows
// /NOBACKUP in any letter case, and /NOPROGRESS leaves it alone.
TEST_F(BatchVerb, WithoutNamesTheWindowIsShownForTheUser)
{
    struct Case {
        std::vector<std::string> arguments;
        bool makeBackup;
    };
    const Case cases[] = {
        {{"/batchup"}, true},
        {{"/batchup", "/NOBACKUP"}, false},
        {{"/BatchUp", "/noprogress", "/nobackup"}, false},
        {{"/batchup", "/NOPROGRESS"}, true},
    };
    for (const Case& c : cases) {
        // The last argument tells the four cases apart in failure output.
        SCOPED_TRACE(c.arguments.back());
        bool shown = false;
        // The handler runs once the window is modal; rejecting it closes the window so that
        // RunVerb can return.
        extrastest::OnNextModal<BatchUpgradeWindow>([&](BatchUpgradeWindow* window) {
            shown = true;
            EXPECT_EQ(window->RowCount(), 0);
            EXPECT_EQ(Control<QCheckBox>(*window, "CheckBackup")->isChecked(), c.makeBackup);
            window->reject();
        });
        // Closing the window without upgrading anything still ends with kExitUpToDate, and no
        // message box comes up.
        EXPECT_EQ(RunVerb(c.arguments), upgrade::kExitUpToDate);
        EXPECT_TRUE(shown);
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

// Every argument that matches nothing is quoted on its own, in argument order, with the switches
// left out; a colon-joined list stays one quoted item.
TEST_F(BatchVerb, NamesMatchingNothingAreQuotedInTheMessage)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string quoted;
    };
    // An absolute pattern in the fixture folder that matches no file there.
    const std::string pattern = folder.File("none*.kvq");
    const Case cases[] = {
        {{"/batchup", pattern}, "\"" + pattern + "\""},
        {{"/batchup", "/NOPROGRESS", pattern, "gone.kvq:also gone.kvq", "/NOBACKUP"},
         "\"" + pattern + "\" \"gone.kvq:also gone.kvq\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        // The box recorder keeps what earlier cases showed, so it is cleared to make the count
        // below hold for this case only.
        boxes.Clear();
        EXPECT_EQ(RunVerb(c.arguments), upgrade::kExitNothingFound);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(LastBox().text, "No documents upgraded. Nothing found in : " + c.quoted +
                                      "\nPlease use wildcard (*.kvq) or a full document path.");
        EXPECT_EQ(LastBox().caption, platform::ApplicationTitle());
        EXPECT_EQ(LastBox().icon, platform::MsgIcon::Information);
        // This box comes with the application title, an Information icon and the topmost flag.
        EXPECT_TRUE(LastBox().topmost);
    }
}

// A pattern run needs no window: old documents reach version 14, a backup is made unless
// /NOBACKUP, and the progress window appears unless /NOPROGRESS.
TEST_F(BatchVerb, UnattendedRunUpgradesAndTellsTheOutcome)
{
    struct Case {
        std::vector<std::string> switches;
        bool backup;
        bool progress;
    };
    const Case cases[] = {
        {{}, true, true},
        {{"/NOBACKUP", "/NOPROGRESS"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backup);
        boxes.Clear();
        // A new folder for each case, so backups left by the first case cannot be counted in the
        // second.
        const testsupport::TempDir dir;
        const std::string a = OldDocument(dir.Path(), "a.kvq", 10);
        // b is already at version 14, so it is not rewritten and gets no ".bak".
        const std::string b = OldDocument(dir.Path(), "b.kvq", 14);
        std::vector<std::string> arguments = {"/batchup", dir.Path() + "/*.kvq"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        bool progressShown = false;
        // The verb calls this pump while it works; looking at the top-level widgets on each call
        // records whether a visible ProgressWindow ever appeared.
        platform::SetMessagePump([&] {
            platform::ProcessQtEvents();
            for (QWidget* window : QApplication::topLevelWidgets())
                progressShown = progressShown || (qobject_cast<ProgressWindow*>(window) && window->isVisible());
        });

        EXPECT_EQ(RunVerb(arguments), upgrade::kExitUpToDate);

        // The default pump is put back before any ASSERT can return early, because this lambda
        // captures locals of the current loop pass.
        platform::SetMessagePump(&platform::ProcessQtEvents);
        EXPECT_EQ(progressShown, c.progress);
        // The window's own "All done." box would be a second box, so a count of exactly one shows
        // the window never ran.
        ASSERT_EQ(boxes.Count(), 1u) << "the window is not shown: no \"All done.\"";
        EXPECT_EQ(LastBox().text, kAllUpToDate);
        EXPECT_EQ(LastBox().icon, platform::MsgIcon::Information);
        EXPECT_EQ(batchtest::Reopen(a).version, 14);
        EXPECT_EQ(Exists(a + ".bak"), c.backup);
        EXPECT_FALSE(Exists(b + ".bak")) << "an up-to-date document is not touched";
    }
}

// A file that is not a document is left out of the count, while an unregistered document counts as
// not up to date, giving "1 of 2".
TEST_F(BatchVerb, DocumentsNotUpToDateAreNamedInTheFinalMessageAndOtherFilesAreNot)
{
    const std::string good = OldDocument(folder.Path(), "good.kvq");
    const std::string text = folder.File("text.kvq");
    WriteFile(text, "not a document");
    const std::string unknown = folder.File("unknown.kvq");
    // Written at version 9 but never registered, so the run cannot get its key.
    ASSERT_TRUE(kvqtest::WriteTestDocument(unknown, Sample(9)));

    // One document failing is enough for kExitNotUpToDate.
    EXPECT_EQ(RunVerb({"/batchup", folder.File("*.kvq"), "/NOPROGRESS"}), upgrade::kExitNotUpToDate);

    // A file that is no protected document is not one of the documents.
    EXPECT_EQ(LastBox().text, "Batch document upgrade done. 1 of 2 documents are not up to date:\n" + unknown +
                                  ": Failed to get document key. ERROR Unknown document");
    // A summary that lists failures carries the Warning icon instead of Information.
    EXPECT_EQ(LastBox().icon, platform::MsgIcon::Warning);
    EXPECT_EQ(batchtest::Reopen(good).version, 14);
}

// The program path is moved into an empty folder, which gives the library-loading error that both
// runs below must survive without harm.
TEST_F(BatchVerb, MissingReaderLibrary)
{
    const std::string a = OldDocument(folder.Path(), "a.kvq");
    const std::string b = OldDocument(folder.Path(), "b.kvq", 14);
    // Read before the run, so that a's bytes can be shown to be untouched.
    const std::string before = testsupport::ReadFile(a);
    const testsupport::TempDir elsewhere;
    const std::string program = platform::ProgramPath();
    platform::SetProgramPath(elsewhere.File("jxdwriter"));

    const int unattended = RunVerb({"/batchup", folder.File("*.kvq")});
    // The boxes and the terminating flag are captured before they are reset, so the second run is
    // judged on its own results only.
    const std::vector<platform::MessageRequest> shown = boxes.Shown();
    const bool terminating = platform::IsTerminating();
    platform::ClearTerminate();
    boxes.Clear();
    // Shown for the user, the window would wait for the user: it must not
    // be shown at all.
    bool windowShown = false;
    QObject guard;
    // After 2 s any modal batch window is rejected, so a window shown by mistake is recorded and
    // the test does not hang; the timer is bound to guard and dropped with it.
    QTimer::singleShot(2000, &guard, [&] {
        if (auto* window = qobject_cast<BatchUpgradeWindow*>(QApplication::activeModalWidget())) {
            windowShown = true;
            window->reject();
        }
    });
    // The form that would otherwise open the window for the user.
    RunVerb({"/batchup"});
    const bool terminatingInteractive = platform::IsTerminating();
    // The real program path is restored before the checks, so an ASSERT below cannot leave it
    // pointing at the empty folder.
    platform::SetProgramPath(program);

    EXPECT_TRUE(terminating);
    EXPECT_EQ(unattended, upgrade::kExitNotUpToDate);
    // First the library error box, then the summary; both documents, even b at version 14, count
    // as not up to date because their info cannot be loaded.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Error loading KVQ Library");
    EXPECT_TRUE(common::StartsWith(shown[0].text, "Error Loading KVQ Library. Please reinstall application. (L57) "))
        << shown[0].text;
    EXPECT_EQ(shown[1].text, "Batch document upgrade done. 2 of 2 documents are not up to date:\n" + a +
                                 ": Error loading document info.\n" + b + ": Error loading document info.");
    EXPECT_EQ(testsupport::ReadFile(a), before);
    EXPECT_TRUE(terminatingInteractive);
    EXPECT_FALSE(windowShown);
    // In the second run only the library box appears: no window and no final summary.
    EXPECT_EQ(boxes.Count(), 1u) << "the library box only";
}

// The real program, started the way a scheduler starts it: no display, the
// shell expanding what it expands.
class HeadlessProgram : public BatchVerb {
protected:
    // exitCode stays -1 until the run sets it; out holds standard output and err holds standard
    // error.
    struct Outcome {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // Runs "jxdwriter /batchup <words>" through the shell in `dir`.
    Outcome Run(const std::string& dir, const std::string& words)
    {
        // The folder arrives as $1 and the program as $2; the words are appended unquoted, so the
        // shell expands globs and strips quotes just as it would for a scheduled command, and env
        // drops every display variable.
        const std::string script =
            "cd \"$1\" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$2\" /batchup " + words;
        const testsupport::TempDir logs;
        Outcome outcome;
        // "sh" fills $0 so that the folder and program land in $1 and $2; standard error goes to a
        // file, which is read back once the run is over.
        outcome.exitCode = testsupport::RunProgram(
            "/bin/sh", {"-c", script, "sh", dir, testsupport::BinFolder() + "/jxdwriter"}, &outcome.out,
            logs.File("stderr"));
        outcome.err = testsupport::ReadFile(logs.File("stderr"));
        return outcome;
    }
};

// Exit codes are 0 when all are up to date, 1 when any is not, and 2 when nothing is found;
// standard output gets one "<path>\t<status>" line per document in the order it was processed.
TEST_F(HeadlessProgram, StatusesOnStandardOutputMessagesOnStandardError)
{
    struct Case {
        const char* words;
        int exitCode;
        std::vector<std::string> lines;  // name and status
        std::string message;
        bool backup;
    };
    const std::string noneFound =
        "No documents upgraded. Nothing found in : \"none*.kvq\"\nPlease use wildcard (*.kvq) or a full document path.";
    // In the fourth case x.kvq is named and also matched by the pattern, so it is processed twice
    // and counted twice, giving "2 of 4"; quoting 'none*.kvq' hands the pattern itself to the
    // program.
    const Case cases[] = {
        {"*.kvq /NOPROGRESS", 0, {"a.kvq\tup to date", "b.kvq\tup to date"}, kAllUpToDate, true},
        {"'a.kvq:b.kvq' /NOBACKUP", 0, {"a.kvq\tup to date", "b.kvq\tup to date"}, kAllUpToDate, false},
        {"'none*.kvq'", 2, {}, noneFound, false},
        {"x.kvq '*.kvq' /NOBACKUP /NOPROGRESS", 1,
         {"x.kvq\tUnsupported document version.", "a.kvq\tup to date", "b.kvq\tup to date",
          "x.kvq\tUnsupported document version."},
         "2 of 4 documents are not up to date", false},
        // A file that is no protected document says so, and fails nothing.
        {"'a.kvq:notes.txt'", 0,
         {"a.kvq\tup to date", "notes.txt\tError loading document info. Invalid Document. (not a protected document)"},
         kAllUpToDate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const testsupport::TempDir dir;
        // a starts at version 7 in every case, so any case that runs should leave it at 14.
        OldDocument(dir.Path(), "a.kvq", 7);
        OldDocument(dir.Path(), "b.kvq", 14);
        // x.kvq is created only for the case that names it, so "*.kvq" elsewhere matches just a
        // and b.
        if (std::string(c.words).find("x.kvq") != std::string::npos)
            OldDocument(dir.Path(), "x.kvq", 3);
        WriteFile(dir.File("notes.txt"), "not a document");

        const Outcome outcome = Run(dir.Path(), c.words);

        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        std::string expected;
        // The program prints full paths even for names given relative to the folder it was started
        // in, so each expected line starts with the folder path.
        for (const std::string& line : c.lines)
            expected += dir.Path() + "/" + line + "\n";
        EXPECT_EQ(outcome.out, expected);
        // Standard error only has to contain the message; other text around it is allowed.
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(Exists(dir.File("a.kvq.bak")), c.backup);
        // When nothing is found, a is never opened, so its version is not checked.
        if (c.exitCode != upgrade::kExitNothingFound) {
            EXPECT_EQ(batchtest::Reopen(dir.File("a.kvq")).version, 14);
        }
    }
}

}  // namespace

namespace {

// Whether process `pid` holds a file without a name in `folder` (a
// descriptor whose link reads "<folder>/#<inode> (deleted)").
bool HoldsUnnamedFileIn(int pid, const std::string& folder)
{
    // The error_code overloads make an exited process or a vanished descriptor yield no match
    // instead of throwing.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (common::StartsWith(target, folder + "/#") && target.find("(deleted)") != std::string::npos)
            return true;
    }
    return false;
}

// Names holding a tab, a newline, a backslash, Latin-1 bytes and invalid UTF-8 are all upgraded;
// only tab, newline and backslash are escaped on the status line, and other bytes pass through as
// they are.
TEST_F(HeadlessProgram, NamesOfAnyBytesAreUpgradedAndEscapedOnTheirLine)
{
    const std::vector<std::string> names = {"tab\there.kvq", "line\nbreak.kvq", "back\\slash.kvq",
                                            "latin1-\xe9t\xe9.kvq", "\xff\xfe.kvq"};
    const std::vector<std::string> escaped = {"tab\\there.kvq", "line\\nbreak.kvq", "back\\\\slash.kvq",
                                              "latin1-\xe9t\xe9.kvq", "\xff\xfe.kvq"};
    // The unquoted form lets the shell expand the pattern, while the quoted form leaves it to the
    // program; both must yield the same lines.
    for (const char* words : {"*.kvq /NOBACKUP", "'*.kvq' /NOBACKUP"}) {
        SCOPED_TRACE(words);
        const testsupport::TempDir dir;
        for (const std::string& name : names)
            OldDocument(dir.Path(), name, 9);

        const Outcome outcome = Run(dir.Path(), words);

        EXPECT_EQ(outcome.exitCode, upgrade::kExitUpToDate) << outcome.err;
        // One line per document (the shell may order the names its own way).
        std::vector<std::string> expected;
        for (const std::string& name : escaped)
            expected.push_back(dir.Path() + "/" + name + "\tup to date");
        std::vector<std::string> lines = common::SplitLines(outcome.out);
        // Both lists are sorted so that only the set of lines is compared and the shell's order
        // does not matter.
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << outcome.out;
        for (const std::string& name : names)
            EXPECT_EQ(batchtest::Reopen(dir.Path() + "/" + name).version, 14) << name;
        // With /NOBACKUP the folder must hold exactly the documents: no backups and no left-over
        // temporary files.
        EXPECT_EQ(batchtest::FolderEntries(dir.Path()).size(), names.size());
    }
}

// QT_QPA_PLATFORM is set but empty here; the program must still run without a display, just as
// when the variable is unset.
TEST_F(HeadlessProgram, EmptyPlatformVariableCountsAsUnset)
{
    const testsupport::TempDir dir;
    OldDocument(dir.Path(), "a.kvq", 10);
    const std::string script = "cd \"$1\" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= \"$2\" /batchup "
                               "a.kvq /NOPROGRESS";
    const testsupport::TempDir logs;
    std::string out;
    const int exitCode = testsupport::RunProgram(
        "/bin/sh", {"-c", script, "sh", dir.Path(), testsupport::BinFolder() + "/jxdwriter"}, &out, logs.File("err"));
    EXPECT_EQ(exitCode, upgrade::kExitUpToDate) << testsupport::ReadFile(logs.File("err"));
    EXPECT_EQ(out, dir.Path() + "/a.kvq\tup to date\n");
}

class KilledProgram : public HeadlessProgram {
protected:
    // Old documents large enough to be caught half-way, each 64 MiB.
    void WriteLargeDocuments(const std::string& dir, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            kvqtest::TestDocument old = Sample(10);
            // 64 << 20 is 67,108,864 bytes, so each document takes long enough that a signal can
            // land in the middle of its upgrade.
            old.content = std::string(std::size_t{64} << 20, 'c');
            // A distinct hashText per name gives each document its own registration.
            old.hashText = "large-" + name;
            Register(old.hashText, batchtest::kKey);
            ASSERT_TRUE(kvqtest::WriteTestDocument(dir + "/" + name, old));
        }
    }

    // Same command line as Run, but the process keeps running so the test can signal it and read
    // its lines one by one.
    std::unique_ptr<testsupport::ChildProcess> Start(const std::string& dir, const std::string& words)
    {
        const std::string script =
            "cd \"$1\" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$2\" /batchup " + words;
        return std::make_unique<testsupport::ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", script, "sh", dir, testsupport::BinFolder() + "/jxdwriter"});
    }

    // Waits until the program holds deciphered content in `dir`.
    static bool WaitForUnnamedFile(testsupport::ChildProcess& program, const std::string& dir)
    {
        // At most 60,000 polls 500 µs apart, about 30 s plus the /proc scans; the loop also stops
        // as soon as the program exits.
        for (int i = 0; i < 60000 && program.Running(); ++i) {
            if (HoldsUnnamedFileIn(program.Pid(), dir))
                return true;
            ::usleep(500);
        }
        return false;
    }
};

// SIGKILL cannot be caught, yet afterwards the folder holds only big.kvq, unchanged, because the
// deciphered content had no name that could be left behind.
TEST_F(KilledProgram, KillNineMidDocumentLeavesTheOldDocumentAndNothingElse)
{
    const testsupport::TempDir dir;
    WriteLargeDocuments(dir.Path(), {"big.kvq"});
    const std::string before = testsupport::ReadFile(dir.File("big.kvq"));
    auto program = Start(dir.Path(), "big.kvq /NOBACKUP /NOPROGRESS");

    // The kill must come while the content is held, or it would not test the middle of a document.
    ASSERT_TRUE(WaitForUnnamedFile(*program, dir.Path())) << "the content was never held without a name";
    ::kill(program->Pid(), SIGKILL);
    program->Wait();

    EXPECT_EQ(batchtest::FolderEntries(dir.Path()), std::vector<std::string>{"big.kvq"});
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two 64 MiB strings.
    EXPECT_TRUE(testsupport::ReadFile(dir.File("big.kvq")) == before);
}

// After SIGTERM the run finishes the document it is working on, marks the rest as stopped and
// exits with 128 + SIGTERM, which is 143 where SIGTERM is 15.
TEST_F(KilledProgram, TerminationEndsTheRunAfterTheCurrentDocumentAndSaysSo)
{
    const testsupport::TempDir dir;
    const std::vector<std::string> names = {"a.kvq", "b.kvq", "c.kvq", "d.kvq"};
    WriteLargeDocuments(dir.Path(), names);
    auto program = Start(dir.Path(), "'*.kvq' /NOPROGRESS");

    // The first line comes while the run goes on: each document is told as
    // soon as it is done.
    const std::optional<std::string> first = program->ReadLine(120000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, dir.File("a.kvq") + "\tup to date");
    ASSERT_TRUE(program->Running());
    ::kill(program->Pid(), SIGTERM);
    // Reads until the program closes its output, which collects every line still to come.
    const std::string rest = program->ReadAll();
    EXPECT_EQ(program->Wait(), 128 + SIGTERM);

    const std::vector<std::string> lines = common::SplitLines(rest);
    // One line for each of b, c and d, in name order.
    ASSERT_EQ(lines.size(), names.size() - 1) << rest;
    std::size_t notStarted = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& name = names[i + 1];
        const bool upgraded = lines[i] == dir.File(name) + "\tup to date";
        const bool left = lines[i] == dir.File(name) + "\tNot upgraded: the run was stopped.";
        EXPECT_TRUE(upgraded || left) << lines[i];
        notStarted += left ? 1 : 0;
        // An upgraded document is at 14 and has a ".bak", since backups are on here; one not
        // started stays at 10 with no ".bak".
        EXPECT_EQ(batchtest::Reopen(dir.File(name)).version, upgraded ? 14 : 10) << name;
        EXPECT_EQ(Exists(dir.File(name) + ".bak"), upgraded);
    }
    EXPECT_GE(notStarted, 1u);
    EXPECT_EQ(batchtest::Reopen(dir.File("a.kvq")).version, 14);
    // Nothing else in the folder: documents and the backups of those upgraded.
    EXPECT_EQ(batchtest::FolderEntries(dir.Path()).size(), names.size() + (names.size() - notStarted));
}

// A display of the test's own: a virtual X server reached through the
// abstract socket only, so that it leaves no file behind.
class VirtualDisplay {
public:
    // -displayfd 1 makes the server print the display number it picked on standard output; the two
    // -nolisten options and -nolock keep it from creating socket or lock files.
    VirtualDisplay()
        : m_server("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-nolisten", "unix", "-nolock", "-screen",
                                     "0", "1024x768x24"})
    {
        // Up to 30 s for the number; a missing or empty line throws, which fails the test using
        // the display.
        const std::optional<std::string> number = m_server.ReadLine(30000);
        if (!number || number->empty())
            throw std::runtime_error("the virtual X server did not start");
        m_name = ":" + *number;
    }
    const std::string& Name() const { return m_name; }

private:
    testsupport::ChildProcess m_server;
    std::string m_name;
};

// The real program where a person could answer its boxes: they wait for a
// click, but a stop signal still ends the run.
class DisplayedProgram : public KilledProgram {
protected:
    // The display name is passed in as $3; the program's standard error goes to m_errors so that
    // Errors() can attach it to failures.
    std::unique_ptr<testsupport::ChildProcess> StartOn(const VirtualDisplay& display, const std::string& dir,
                                                       const std::string& words)
    {
        const std::string script =
            "cd \"$1\" && exec env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=\"$3\" \"$2\" /batchup " + words;
        return std::make_unique<testsupport::ChildProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c", script, "sh", dir, testsupport::BinFolder() + "/jxdwriter", display.Name()},
            m_errors.File("stderr"));
    }

    // The lines the program writes until it closes its output, each waited
    // for at most `timeoutMs`.
    static std::vector<std::string> ReadLines(testsupport::ChildProcess& program, int timeoutMs)
    {
        std::vector<std::string> lines;
        // Ends at the first line that is missing, whether the output was closed or the wait timed
        // out.
        while (const std::optional<std::string> line = program.ReadLine(timeoutMs))
            lines.push_back(*line);
        return lines;
    }

    // The exit code once the program has ended by itself within `timeoutMs`;
    // nothing when it still runs then (it is stopped).
    static std::optional<int> EndsWithin(testsupport::ChildProcess& program, int timeoutMs)
    {
        // Polls every 20 ms; a program still running after the wait is stopped, and the empty
        // result makes a comparison against any exit code fail.
        for (int waited = 0; waited < timeoutMs && program.Running(); waited += 20)
            ::usleep(20 * 1000);
        if (program.Running()) {
            program.Stop(1000);
            return std::nullopt;
        }
        return program.Wait();
    }

    std::string Errors() const { return testsupport::ReadFile(m_errors.File("stderr")); }

    testsupport::TempDir m_errors;
};

// Each stop signal in turn must end the program while its final box waits for a click, with exit
// code 128 + signal.
TEST_F(DisplayedProgram, StopSignalEndsTheProgramWhileTheFinalBoxWaits)
{
    const VirtualDisplay display;
    // One virtual display serves all three signal cases.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(platform::SignalName(signal));
        const testsupport::TempDir dir;
        OldDocument(dir.Path(), "a.kvq", 10);
        OldDocument(dir.Path(), "b.kvq", 14);
        auto program = StartOn(display, dir.Path(), "'*.kvq' /NOPROGRESS");

        // The lines reach standard output with a display too.
        const std::optional<std::string> first = program->ReadLine(60000);
        const std::optional<std::string> second = program->ReadLine(60000);
        ASSERT_TRUE(first && second) << Errors();
        EXPECT_EQ(*first, dir.File("a.kvq") + "\tup to date");
        EXPECT_EQ(*second, dir.File("b.kvq") + "\tup to date");
        // The box that says the run is done comes up now and waits for a click.
        ::usleep(1000 * 1000);
        ASSERT_TRUE(program->Running()) << "the box waits until someone answers it";
        ::kill(program->Pid(), signal);

        EXPECT_EQ(EndsWithin(*program, 10000), 128 + signal) << Errors();
        EXPECT_EQ(batchtest::Reopen(dir.File("a.kvq")).version, 14);
    }
}

// A SIGTERM while a is being upgraded lets a finish, marks b as stopped, writes a summary to
// standard error and shows no box that would wait.
TEST_F(DisplayedProgram, StopSignalDuringTheRunEndsItWithoutABoxThatWaits)
{
    const VirtualDisplay display;
    const testsupport::TempDir dir;
    WriteLargeDocuments(dir.Path(), {"a.kvq", "b.kvq"});
    auto program = StartOn(display, dir.Path(), "'*.kvq' /NOPROGRESS /NOBACKUP");

    ASSERT_TRUE(WaitForUnnamedFile(*program, dir.Path())) << Errors();
    ::kill(program->Pid(), SIGTERM);
    // Collected before waiting for the exit, so the lines written after the signal are not missed.
    const std::vector<std::string> lines = ReadLines(*program, 60000);

    EXPECT_EQ(EndsWithin(*program, 10000), 128 + SIGTERM) << Errors();
    EXPECT_EQ(lines, (std::vector<std::string>{dir.File("a.kvq") + "\tup to date",
                                               dir.File("b.kvq") + "\tNot upgraded: the run was stopped."}));
    EXPECT_NE(Errors().find("Batch document upgrade stopped by SIGTERM: 1 of 2 documents done, 1 not started."),
              std::string::npos)
        << Errors();
    // b was never started, so it stays at version 10.
    EXPECT_EQ(batchtest::Reopen(dir.File("b.kvq")).version, 10);
}

}  // namespace
