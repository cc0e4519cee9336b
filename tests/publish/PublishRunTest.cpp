// The publish run through the main window: which documents a click publishes,
// how the window goes on afterwards, and how existing outputs are settled.

#include "PublishTestSupport.h"

#include "core/publish/BuildThread.h"
#include "core/publish/PublishLedger.h"
#include "platform/Application.h"
#include "platform/Utf.h"
#include "platform/qt/QtPlatform.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/publish/ConflictWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sqlite3.h>
#include <sys/mount.h>
#include <thread>

namespace {

using namespace publishtest;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// "Document ID: <id>" over the blanks of the item the document was built with.
std::string DocumentIdItem(std::int64_t id)
{
    const std::string digits = std::to_string(id);
    // The id is padded with blanks to 13 characters and ends with ";". For id 42 that is "Document
    // ID: " (13 characters), "42", 11 blanks and ";", which makes 27 characters, the length
    // compared in the first run test.
    return "Document ID: " + digits + std::string(13 - digits.size(), ' ') + ";";
}

// A folder made read-only for everyone, root included: a read-only bind
// mount of itself. Mounted() is false where mounting is not allowed.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& folder) : m_folder(folder)
    {
        // A bind mount of the folder onto itself. It needs mount privileges, and without them
        // errno says why it failed.
        m_mounted = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!m_mounted) {
            m_why = std::string("cannot bind-mount here: ") + std::strerror(errno);
            return;
        }
        // The read-only flag is applied by remounting the bind, a second call. If this fails,
        // m_mounted stays true so the destructor still removes the bind, and m_why records the
        // reason.
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_why = std::string("cannot make a bind mount read-only here: ") + std::strerror(errno);
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    // Not copyable, so exactly one object unmounts the folder.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // True only when both the bind and the read-only remount succeeded.
    bool ReadOnly() const { return m_mounted && m_why.empty(); }
    const std::string& Why() const { return m_why; }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

class PublishRunTest : public PublishTest {};

TEST_F(PublishRunTest, PublishOnTheLastRowPublishesItAloneThenShowsTheStatusAndEnds)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"intro", "middle", "last"});
    auto window = StartWithDocuments(sources);
    // Row 2 is the last row. Publishing it runs only that document and then ends the program.
    SelectRow(*window, 2);
    Publish(*window);

    ASSERT_TRUE(statusShown);
    EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[2], OutputOf(sources[2]), "succeeded"}}));
    EXPECT_EQ(PendingStatusWindow(), nullptr) << "destroyed once shown";
    EXPECT_FALSE(window->isVisible());
    // Server() is null once the main window has closed.
    EXPECT_EQ(window->Server(), nullptr) << "the main window closed, which ends the program";
    // StoredValue reports "<missing>" for a setting that was never written, so any other value
    // means the settings were saved.
    EXPECT_NE(StoredValue("DocAccess"), "<missing>") << "the settings were saved";

    const testsupport::RefDocument registered = Registered("last");
    const Published published = Open(OutputOf(sources[2]), registered.key);
    EXPECT_EQ(published.content, ReadFile(sources[2]));
    // The built document's rights summary starts with the item that DocumentIdItem builds from the
    // registered id.
    EXPECT_EQ(published.rightsSummary.substr(0, 27), DocumentIdItem(registered.id));
    EXPECT_EQ(server->Documents().size(), 1u);
    // Only last.jxd was added: the other rows were not published and no temporary file remains.
    EXPECT_EQ(FolderNames(), std::vector<std::string>({"intro.swf", "last.jxd", "last.swf", "middle.swf"}))
        << "nothing else published, nothing left over";
    EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
}

TEST_F(PublishRunTest, PublishOnAMiddleRowCarriesItsSettingsToTheNextAndComesBackThere)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"one", "two", "three", "four", "five"});
    auto window = StartWithDocuments(sources);
    SelectRow(*window, 1);
    core::DocumentSettings& two = window->Parser().Document(1);
    two.validityDays = 7;
    // The view-limit switch is turned on along with the limit of 9 set on the next line.
    two.viewLimitOn = 1;
    two.viewLimit = 9;
    Publish(*window);

    // A middle row gives no status window yet: the window stays up with the next row selected.
    EXPECT_FALSE(statusShown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(SelectedRows(*window), std::vector<int>({2}));
    const core::DocumentSettings& three = window->Parser().Document(2);
    EXPECT_EQ(three.validityDays, 7);
    EXPECT_EQ(three.viewLimit, 9);
    // Only rights are carried over. The next document's own source path and title stay as they
    // were.
    EXPECT_EQ(core::WideField(three.sourcePath), platform::Utf8ToUtf16(sources[2])) << "keeps its own paths";
    EXPECT_EQ(core::WideField(three.title), u"three");
    EXPECT_NE(window->Parser().Document(3).validityDays, 7) << "only the next document takes them";
    StatusWindow* status = PendingStatusWindow();
    ASSERT_NE(status, nullptr);
    // The status window is made but hidden until the last row is published, and its rows collect
    // over each run.
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(RowsOf(*status), std::vector<StatusRow>({{sources[1], OutputOf(sources[1]), "succeeded"}}));
    const testsupport::RefDocument registered = Registered("two");
    EXPECT_EQ(registered.checkat, "7");
    EXPECT_EQ(registered.openlimit, "9");
    EXPECT_EQ(server->Documents().size(), 1u);

    // The rows gather over the single runs until the last row is published.
    Publish(*window);
    // The second Publish published row 2 ("three") and moved the selection on to row 3.
    EXPECT_EQ(SelectedRows(*window), std::vector<int>({3}));
    // Row 3 ("four") is passed over and the last row is published, which finally shows the status
    // with every row gathered so far.
    SelectRow(*window, 4);
    Publish(*window);
    ASSERT_TRUE(statusShown);
    EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[1], OutputOf(sources[1]), "succeeded"},
                                                 {sources[2], OutputOf(sources[2]), "succeeded"},
                                                 {sources[4], OutputOf(sources[4]), "succeeded"}}));
    // "three" went out with the validity carried to it from "two".
    EXPECT_EQ(Registered("three").checkat, "7");
    EXPECT_FALSE(Exists(OutputOf(sources[0])));
    EXPECT_FALSE(Exists(OutputOf(sources[3])));
}

TEST_F(PublishRunTest, PublishAllPublishesFromTheSelectedRowOnWithItsSettings)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"one", "two", "three", "four", "five"});
    auto window = StartWithDocuments(sources);
    SelectRow(*window, 1);
    window->Parser().Document(1).validityDays = 5;
    // Row 3's own value of 30 is expected to give way to row 1's value of 5 during Publish All.
    window->Parser().Document(3).validityDays = 30;
    Publish(*window, true);

    ASSERT_TRUE(statusShown);
    std::vector<StatusRow> expected;
    for (std::size_t i = 1; i < sources.size(); ++i)
        expected.push_back({sources[i], OutputOf(sources[i]), "succeeded"});
    EXPECT_EQ(shownRows, expected);
    EXPECT_EQ(window->Server(), nullptr) << "the program ends";
    EXPECT_FALSE(Exists(OutputOf(sources[0])));
    // The row above the selection keeps its settings and is not published.
    EXPECT_NE(window->Parser().Document(0).validityDays, 5);
    EXPECT_EQ(server->Documents().size(), 4u);
    for (std::size_t i = 1; i < sources.size(); ++i) {
        const testsupport::RefDocument registered = Registered(TitleOf(sources[i]));
        // Every published document, row 3 included, was registered with row 1's validity.
        EXPECT_EQ(registered.checkat, "5") << sources[i];
        EXPECT_EQ(Open(OutputOf(sources[i]), registered.key).content, ReadFile(sources[i]));
    }
}

TEST_F(PublishRunTest, OverwriteAllIsNotAskedAgainForTheRestOfTheProgram)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"one", "two", "three"});
    for (const std::string& source : sources)
        WriteFile(OutputOf(source), "an earlier document");
    auto window = StartWithDocuments(sources);
    // Only one answer is queued: Overwrite All must cover all three separate Publish clicks.
    renameAnswers = {{ConflictWindow::ResultAll}};
    // Three single Publish clicks, one per row. The last click, on the last row, shows the status.
    for (int row = 0; row < 3; ++row) {
        SelectRow(*window, row);
        Publish(*window);
    }

    EXPECT_EQ(renameQuestions.size(), 1u);
    EXPECT_EQ(renameQuestions.front().existing, OutputOf(sources[0]));
    // Overwrite All is offered because more than one document is listed.
    EXPECT_TRUE(renameQuestions.front().overwriteAllOffered);
    ASSERT_TRUE(statusShown);
    EXPECT_EQ(shownRows.size(), 3u);
    for (const std::string& source : sources)
        EXPECT_EQ(Open(OutputOf(source), Registered(TitleOf(source)).key).content, ReadFile(source)) << source;
    // The log names each document as the publisher knows it, not the file it
    // was built in before it took the earlier one's place.
    const std::string log = ReadFile(core::DebugLogPath());
    // Each document's "thread end" line names its final output path, and no ".jxdwriter-" file
    // name appears anywhere in the log.
    for (const std::string& source : sources)
        EXPECT_NE(log.find("\t128 thread end\t" + OutputOf(source) + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(".jxdwriter-"), std::string::npos) << log;
}

TEST_F(PublishRunTest, RenamingToAnotherExistingFileAsksAgainForThatFile)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"film"});
    WriteFile(OutputOf(sources[0]), "an earlier document");
    WriteFile(folder.File("taken.jxd"), "another document");
    auto window = StartWithDocuments(sources);
    // A name without a folder goes beside the document it would replace.
    renameAnswers = {{ConflictWindow::ResultOk, "taken.jxd"}, {ConflictWindow::ResultOk, folder.File("fresh.jxd")}};
    // First the relative "taken.jxd" resolves beside the film's output and collides with the file
    // there, so the question is asked again. Then the absolute "fresh.jxd" is free.
    Publish(*window);

    ASSERT_EQ(renameQuestions.size(), 2u);
    EXPECT_EQ(renameQuestions[0].existing, OutputOf(sources[0]));
    // With a single document listed, Overwrite All is not offered.
    EXPECT_FALSE(renameQuestions[0].overwriteAllOffered) << "only with more than one document";
    EXPECT_EQ(renameQuestions[1].existing, folder.File("taken.jxd"));
    EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[0], folder.File("fresh.jxd"), "succeeded"}}));
    EXPECT_EQ(ReadFile(OutputOf(sources[0])), "an earlier document");
    // Neither existing file was touched: the document went to the free name only.
    EXPECT_EQ(ReadFile(folder.File("taken.jxd")), "another document");
    EXPECT_EQ(Open(folder.File("fresh.jxd"), Registered("film").key).content, ReadFile(sources[0]));
}

TEST_F(PublishRunTest, CancellingTheQuestionSkipsTheDocument)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"film", "extra"});
    WriteFile(OutputOf(sources[0]), "an earlier document");
    auto window = StartWithDocuments(sources);
    // Cancel skips only this document's output and leaves the run going to the next row.
    renameAnswers = {{ConflictWindow::ResultCancel}};
    Publish(*window);

    StatusWindow* status = PendingStatusWindow();
    ASSERT_NE(status, nullptr);
    // A skipped row has no output path.
    EXPECT_EQ(RowsOf(*status), std::vector<StatusRow>({{sources[0], "", "failed - Skipped"}}));
    EXPECT_EQ(SelectedRows(*window), std::vector<int>({1}));
    EXPECT_EQ(ReadFile(OutputOf(sources[0])), "an earlier document");
    EXPECT_TRUE(server->Documents().empty());
    // No new file was written: the folder shows the two sources and the earlier output.
    EXPECT_EQ(FolderNames(), std::vector<std::string>({"extra.swf", "film.jxd", "film.swf"}));
}

TEST_F(PublishRunTest, ASourceDocumentIsNeverOverwritten)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"film", "extra"});
    const std::string filmSource = ReadFile(sources[0]);
    const std::string extraSource = ReadFile(sources[1]);
    WriteFile(OutputOf(sources[0]), "an earlier document");
    auto window = StartWithDocuments(sources);
    // The publisher names another listed source, insists with OK and with
    // Overwrite All, and at last gives a free name.
    renameAnswers = {{ConflictWindow::ResultOk, sources[1]},
                     {ConflictWindow::ResultOk},
                     {ConflictWindow::ResultAll},
                     {ConflictWindow::ResultOk, folder.File("fresh.jxd")}};
    // Trace: the first question is about film.jxd and its answer names extra.swf. Each of the next
    // three questions is about extra.swf. OK and Overwrite All are both refused with a box, and
    // the last answer gives a free name. That makes four questions and three boxes.
    Publish(*window);

    ASSERT_EQ(renameQuestions.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(renameQuestions[i].existing, sources[1]);
    ASSERT_EQ(boxes.Count(), 3u);
    for (const platform::MessageRequest& box : boxes.Shown())
        EXPECT_EQ(box.text, sources[1] + "\nis a source document: a protected document cannot replace it. Please "
                                         "choose another name.");
    EXPECT_EQ(ReadFile(sources[0]), filmSource);
    // Both sources are left unchanged after all the refused answers.
    EXPECT_EQ(ReadFile(sources[1]), extraSource);
    EXPECT_EQ(ReadFile(OutputOf(sources[0])), "an earlier document");
    EXPECT_EQ(Open(folder.File("fresh.jxd"), Registered("film").key).content, filmSource);
}

TEST_F(PublishRunTest, ASourceUnderAnotherNameIsNeverOverwrittenEither)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"film", "extra"});
    const std::string extraSource = ReadFile(sources[1]);
    const std::string link = folder.File("extra-link.jxd");
    // The link points to the second source, so overwriting the link would overwrite that source.
    std::filesystem::create_symlink(sources[1], link);
    WriteFile(OutputOf(sources[0]), "an earlier document");
    auto window = StartWithDocuments(sources);
    renameAnswers = {{ConflictWindow::ResultOk, link}, {ConflictWindow::ResultAll}, {ConflictWindow::ResultOk, "fresh.jxd"}};
    // Trace: the first answer names the link and the next two questions are about it. Overwrite
    // All is refused, and the relative "fresh.jxd" then resolves beside the link, in the test
    // folder.
    Publish(*window);

    ASSERT_EQ(renameQuestions.size(), 3u);
    EXPECT_EQ(renameQuestions[1].existing, link);
    EXPECT_EQ(renameQuestions[2].existing, link);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.LastText(), link + "\nis a source document: a protected document cannot replace it. Please "
                                       "choose another name.");
    EXPECT_EQ(ReadFile(sources[1]), extraSource);
    // The link itself is not replaced either: it is still a symlink.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(OutputOf(sources[0])), "an earlier document");
    EXPECT_EQ(Open(folder.File("fresh.jxd"), Registered("film").key).content, ReadFile(sources[0]));
}

TEST_F(PublishRunTest, AFolderAtTheOutputIsInUseAndNothingIsBuilt)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"film"});
    // A folder takes the place where the output file would go.
    std::filesystem::create_directory(OutputOf(sources[0]));
    auto window = StartWithDocuments(sources);
    Publish(*window);

    // No rename question is asked: a folder is reported as an output in use instead.
    EXPECT_TRUE(renameQuestions.empty()) << "a folder is no file to overwrite";
    EXPECT_EQ(shownRows,
              std::vector<StatusRow>({{sources[0], OutputOf(sources[0]), "failed - Output file is in use."}}));
    // The folder is left in place and still empty.
    EXPECT_TRUE(std::filesystem::is_directory(OutputOf(sources[0])));
    EXPECT_TRUE(std::filesystem::is_empty(OutputOf(sources[0])));
    EXPECT_TRUE(server->Documents().empty());
    // No PublishDocument request reached the server log, so the failure came before registration.
    EXPECT_EQ(server->Log().find("/PublishDocument"), std::string::npos) << "nothing was built to register";
    EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
}

TEST_F(PublishRunTest, AFileOnAReadOnlyFileSystemIsInUseAndKept)
{
    const std::string readOnly = folder.File("readonly");
    std::filesystem::create_directory(readOnly);
    const std::string source = readOnly + "/reel.swf";
    // Both the source and the earlier output are written before the folder becomes read-only.
    WriteFile(source, "FWS\x0A the reel");
    WriteFile(OutputOf(source), "an earlier document");
    const ReadOnlyFolder mounted(readOnly);
    // Without mount privileges the test is skipped, and the reason is reported.
    if (!mounted.ReadOnly())
        GTEST_SKIP() << mounted.Why();
    StartServer();
    auto window = StartWithDocuments({source});
    // OK asks to overwrite the earlier output, which the read-only file system does not allow.
    renameAnswers = {{ConflictWindow::ResultOk}};
    Publish(*window);

    // The write failure is shown as "in use", with no box.
    EXPECT_EQ(shownRows, std::vector<StatusRow>({{source, OutputOf(source), "failed - Output file is in use."}}));
    EXPECT_EQ(ReadFile(OutputOf(source)), "an earlier document");
    EXPECT_TRUE(server->Documents().empty());
    EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
}

// The new document is made in the output's folder: when that cannot be
// written, the row says so with the system's reason (root cannot write
// through a file named as a folder either).
TEST_F(PublishRunTest, AnOutputFolderThatCannotBeWrittenSaysWhyInItsRow)
{
    StartServer();
    const std::string notAFolder = folder.File("notes.txt");
    WriteFile(notAFolder, "a file where the new name has a folder");
    const struct {
        std::string output;
        std::string status;
    } cases[] = {
        {notAFolder + "/film.jxd", "failed - The folder cannot be written: Not a directory"},
        {folder.File("missing") + "/film.jxd", "failed - The folder cannot be written: No such file or directory"},
    };
    for (const auto& c : cases) {
        NextCase();
        const std::vector<std::string> sources = Sources({"film"});
        // Each pass lists a fresh film with an earlier output, so every pass asks the rename
        // question whose answer is the bad path.
        WriteFile(OutputOf(sources[0]), "an earlier document");
        auto window = StartWithDocuments(sources);
        renameAnswers = {{ConflictWindow::ResultOk, c.output}};
        Publish(*window);

        // The row shows the path the publisher asked for, not the original output path.
        EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[0], c.output, c.status}})) << c.output;
        EXPECT_EQ(ReadFile(OutputOf(sources[0])), "an earlier document") << c.output;
        EXPECT_TRUE(server->Documents().empty()) << c.output;
        EXPECT_EQ(boxes.Count(), 0u) << c.output << ": " << boxes.LastText();
    }
    // The regular file standing in the folder's place is left unchanged.
    EXPECT_EQ(ReadFile(notAFolder), "a file where the new name has a folder");
}

TEST_F(PublishRunTest, ADocumentThatCannotBeBuiltFailsAloneAndTheRunGoesOn)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"gone", "kept"});
    auto window = StartWithDocuments(sources);
    // The source is removed after it was listed, so it can be found only when the run comes to
    // read it.
    std::filesystem::remove(sources[0]);
    Publish(*window, true);

    EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[0], OutputOf(sources[0]), "failed "},
                                                 {sources[1], OutputOf(sources[1]), "succeeded"}}));
    ASSERT_EQ(boxes.Count(), 1u);
    // The box names the file that could not be read.
    EXPECT_EQ(boxes.LastText(), "Error reading file " + sources[0] + "\nError 2");
    EXPECT_FALSE(Exists(OutputOf(sources[0])));
    EXPECT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(Registered("kept").title, "kept");
}

TEST_F(PublishRunTest, ASourceThatIsNoFlashMovieFailsItsRowWithoutAQuestionOrARequest)
{
    StartServer();
    // The content starts like a GIF even though the file is named like a movie.
    const std::string picture = Document("picture", "GIF89a a picture named like a movie");
    WriteFile(OutputOf(picture), "an earlier document");
    const std::vector<std::string> sources = {picture, Sources({"movie"}).front()};
    auto window = StartWithDocuments(sources);
    Publish(*window, true);

    // The content check comes before the output is considered, so no rename question is asked
    // about the existing output.
    EXPECT_TRUE(renameQuestions.empty()) << "nothing is asked about its output";
    EXPECT_EQ(shownRows, std::vector<StatusRow>({{picture, OutputOf(picture), "failed - not a Flash movie"},
                                                 {sources[1], OutputOf(sources[1]), "succeeded"}}));
    // The existing output of the rejected source is left unchanged.
    EXPECT_EQ(ReadFile(OutputOf(picture)), "an earlier document");
    EXPECT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(Registered("movie").title, "movie");
    EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
}

TEST_F(PublishRunTest, WithoutASelectedRowNothingHappens)
{
    StartServer();
    auto window = StartWithDocuments(Sources({"one", "two"}));
    // With no row selected, Publish All has nothing to start from.
    guitest::Control<QTreeWidget>(*window, "LvPDFFiles")->clearSelection();
    Publish(*window, true);

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(PendingStatusWindow(), nullptr);
    EXPECT_EQ(StoredValue("DocAccess"), "<missing>") << "the settings were not saved";
    // No POST request of any kind reached the server.
    EXPECT_EQ(server->Log().find("POST"), std::string::npos);
}

TEST_F(PublishRunTest, ThePerDocumentBarFollowsTheBuilder)
{
    StartServer();
    auto window = StartWithDocuments(Sources({"film"}));
    Publish(*window);

    ASSERT_TRUE(statusShown);
    EXPECT_EQ(shownRows.front().status, "succeeded");
    // Drawn a frame at a time, and at the end as the run left it: the
    // builder's last report.
    ASSERT_GE(documentBarValues.size(), 2u);
    // The document bar is set to 10 before the build starts and ends at 100, the builder's last
    // report.
    EXPECT_EQ(documentBarValues.front(), 10) << "set before the build";
    EXPECT_EQ(documentBarValues.back(), 100) << "the builder's end";
    // The values never go down between frames.
    EXPECT_TRUE(std::is_sorted(documentBarValues.begin(), documentBarValues.end()));
}

// What the progress window offers and names while a run goes on; presses
// "Stop after this document" as soon as it is offered when told to.
struct ProgressWatch {
    explicit ProgressWatch(bool stop)
    {
        // The pump is replaced with one that first runs Qt events and then inspects each visible
        // progress window. So the watch sees the progress window whenever the run lets messages
        // through.
        platform::SetMessagePump([this, stop] {
            platform::ProcessQtEvents();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<ProgressWindow*>(widget);
                if (!progress || !progress->isVisible())
                    continue;
                // Once the stop button has been seen, offered stays true.
                offered = offered || progress->ButtStop()->isVisible();
                // Every document label seen while visible is collected. A set ignores repeats over
                // many pump passes.
                if (progress->LblDocument()->isVisible())
                    named.insert(progress->LblDocument()->text().toStdString());
                // The button is pressed only once it is both visible and enabled, so the press
                // lands at the first pump pass that allows it.
                if (stop && progress->ButtStop()->isVisible() && progress->ButtStop()->isEnabled())
                    progress->ButtStop()->click();
            }
        });
    }
    // The default pump is restored, since the lambda holds this and must not outlive the watch.
    ~ProgressWatch() { platform::SetMessagePump(&platform::ProcessQtEvents); }

    bool offered = false;
    std::set<std::string> named;
};

TEST_F(PublishRunTest, StopAfterThisDocumentFinishesItAndSkipsTheRest)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"one", "two", "three"});
    auto window = StartWithDocuments(sources);
    {
        // Pressed before the first document is built: it is still built,
        // registered and numbered.
        const ProgressWatch watch(true);
        Publish(*window, true);
        EXPECT_TRUE(watch.offered);
        // Only the first document was ever named, so the stop took effect before the second one
        // began.
        EXPECT_EQ(watch.named, std::set<std::string>{"1 of 3: one.swf"});
    }
    ASSERT_TRUE(statusShown);
    // The first document succeeds and the other two are skipped with no output path.
    EXPECT_EQ(shownRows, (std::vector<StatusRow>{{sources[0], OutputOf(sources[0]), "succeeded"},
                                                 {sources[1], "", "failed - Skipped"},
                                                 {sources[2], "", "failed - Skipped"}}));
    EXPECT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(Open(OutputOf(sources[0]), Registered("one").key).content, ReadFile(sources[0]));
    EXPECT_FALSE(Exists(OutputOf(sources[1])));
    EXPECT_FALSE(Exists(OutputOf(sources[2])));
    EXPECT_EQ(window->Server(), nullptr) << "the program ends as after any Publish All";
}

// A document that ends before it is begun (skipped, refused, unreadable,
// stopped) leaves both bars where the document before it left them.
TEST_F(PublishRunTest, TheBarsKeepTheirValuesAfterADocumentThatWasNotBegun)
{
    StartServer();
    const struct {
        const char* what;
        std::function<std::string()> second;  // makes the second source
        std::function<void(const std::string&)> afterListing;
        bool stop;
    } cases[] = {
        {"skipped",
         [&] {
             // The earlier output and the queued Cancel make the second document skipped at its
             // rename question.
             const std::string source = Sources({"reel"}).front();
             WriteFile(OutputOf(source), "an earlier document");
             renameAnswers = {{ConflictWindow::ResultCancel}};
             return source;
         },
         nullptr, false},
        {"refused", [&] { return Document("picture", "GIF89a a picture named like a movie"); }, nullptr, false},
        {"unreadable", [&] { return Sources({"gone"}).front(); },
         [](const std::string& source) { std::filesystem::remove(source); }, false},
        {"stopped", [&] { return Sources({"later"}).front(); }, nullptr, true},
    };
    for (const auto& c : cases) {
        NextCase();
        // Names of its own: the folder keeps the documents of the cases before.
        const std::vector<std::string> sources = {Sources({std::string("movie-") + c.what}).front(), c.second()};
        auto window = StartWithDocuments(sources);
        // The source is removed only after the listing, so the run finds it unreadable.
        if (c.afterListing)
            c.afterListing(sources[1]);
        {
            // Only the "stopped" case presses "Stop after this document". The watch lasts exactly
            // as long as the run.
            const ProgressWatch watch(c.stop);
            Publish(*window, true);
        }

        ASSERT_TRUE(statusShown) << c.what;
        ASSERT_EQ(shownRows.size(), 2u) << c.what;
        EXPECT_EQ(shownRows[0].status, "succeeded") << c.what;
        EXPECT_NE(shownRows[1].status, "succeeded") << c.what;
        ASSERT_FALSE(documentBarValues.empty()) << c.what;
        ASSERT_FALSE(overallBarValues.empty()) << c.what;
        // The document bar ends at 100, where the first document left it. The overall bar ends at
        // 50, one of two documents done.
        EXPECT_EQ(documentBarValues.back(), 100) << c.what << ": the first document's end";
        EXPECT_EQ(overallBarValues.back(), 50) << c.what << ": one of two documents";
        // Neither bar is ever reset to 0 for the second document.
        EXPECT_EQ(std::count(documentBarValues.begin(), documentBarValues.end(), 0), 0) << c.what;
        EXPECT_EQ(std::count(overallBarValues.begin(), overallBarValues.end(), 0), 0) << c.what;
    }
}

TEST_F(PublishRunTest, TheProgressWindowNamesEachDocumentAndOffersNoStopForOne)
{
    StartServer();
    const std::vector<std::string> sources = Sources({"one", "two", "three"});
    {
        // The first window lives only inside this block, so it is gone before NextCase.
        auto window = StartWithDocuments(sources);
        SelectRow(*window, 1);
        const ProgressWatch watch(false);
        Publish(*window, true);
        EXPECT_TRUE(watch.offered);
        // Publish All from row 1 names the documents by their place among all three listed: 2 of 3
        // and 3 of 3.
        EXPECT_EQ(watch.named, (std::set<std::string>{"2 of 3: two.swf", "3 of 3: three.swf"}));
    }
    NextCase();
    auto window = StartWithDocuments(sources);
    const ProgressWatch watch(false);
    Publish(*window);
    // A single Publish still numbers against every listed row, 1 of 3, but offers no stop.
    EXPECT_FALSE(watch.offered) << "Publish makes one document: nothing to stop after it";
    EXPECT_EQ(watch.named, std::set<std::string>{"1 of 3: one.swf"});
}

// Another process is writing to the publish ledger when Publish is clicked:
// the run waits for it with its progress window up and the window thread's
// messages looked after, then publishes with the ledger.
TEST_F(PublishRunTest, TheWindowLooksAfterItsMessagesWhileTheLedgerIsHeld)
{
    using Clock = std::chrono::steady_clock;
    StartServer();
    const std::vector<std::string> sources = Sources({"held"});
    auto window = StartWithDocuments(sources);
    const std::string path = core::PublishLedger::DefaultPath();
    // The ledger is opened once through the class before the other connection takes its lock.
    ASSERT_TRUE(core::PublishLedger(path).Usable());

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so the run's own writes to the ledger
    // must wait until the COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    constexpr auto kHeld = std::chrono::milliseconds(1500);
    std::atomic<bool> held{true};
    std::thread writer([&] {
        std::this_thread::sleep_for(kHeld);
        // held is cleared before the COMMIT, so progressWhileHeld counts only moments when the
        // lock was really held.
        held = false;
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });

    // The longest time the window thread went without a tick, and whether
    // the progress window was up while the ledger was held.
    Clock::duration longest{};
    Clock::time_point last = Clock::now();
    bool progressWhileHeld = false;
    QTimer ticker;
    // A precise 10 ms timer. Any long gap between ticks means the window thread stopped processing
    // events.
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        if (held)
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<ProgressWindow*>(widget) && widget->isVisible())
                    progressWhileHeld = true;
    });
    ticker.start(10);
    const Clock::time_point clicked = Clock::now();
    Publish(*window);
    const Clock::duration run = Clock::now() - clicked;
    ticker.stop();
    // The gap after the last tick is counted too.
    longest = std::max(longest, Clock::now() - last);
    // The thread is joined before the checks, so the other connection has committed and closed.
    writer.join();

    EXPECT_GE(run, kHeld) << "the run waited for the ledger";
    // Under half the time the lock was held: the wait did not block the window thread for long at
    // any point.
    EXPECT_LT(longest, kHeld / 2) << "the window thread looked after its messages meanwhile";
    EXPECT_TRUE(progressWhileHeld);
    ASSERT_TRUE(statusShown);
    EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[0], OutputOf(sources[0]), "succeeded"}}));
    // The ledger is reopened read-only to check what the run recorded.
    core::PublishLedger ledger(path, core::PublishLedger::Mode::Read);
    const std::vector<core::LedgerEntry> rows = ledger.History(0, {sources[0]});
    ASSERT_EQ(rows.size(), 1u) << "the run kept its document in the ledger";
    EXPECT_EQ(rows[0].state, core::LedgerEntry::State::Done);
    // The ledger entry is marked done and carries the id that the server registered.
    EXPECT_EQ(rows[0].documentId, Registered("held").id);
    EXPECT_EQ(boxes.Count(), 0u) << boxes.LastText();
}

}  // namespace
