// The publish engine without windows, against the reference server and the
// real builder library: the source check, what the client hears, and what a
// document leaves in its folder when its process is killed mid-build.

#include "ChildProcess.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "core/publish/PublishEngine.h"
#include "core/publish/PublishJobs.h"
#include "platform/FileDescriptor.h"
#include "platform/Utf.h"
#include "core/server/OrvanServer.h"
#include "core/upgrade/DocumentHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Answers from queues and records everything it hears.
class RecordingClient : public core::PublishClient {
public:
    // Records every output it is asked about, then answers with the front of the queue, popping
    // it; once the queue is empty it returns a default-constructed answer, so a test only queues
    // answers for the conflicts it expects.
    core::ConflictAnswer OutputExists(const core::OutputConflict& conflict) override
    {
        conflicts.push_back(conflict.output);
        if (answers.empty())
            return {};
        const core::ConflictAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The reply is the same for every document, set by updatePublished, while the question text is
    // kept so a test can check its wording.
    bool AlreadyPublished(const std::string& title, const std::string& question) override
    {
        questions.push_back(question);
        return updatePublished;
    }
    void Progress(const core::PublishProgress& p) override { progress.push_back(p); }
    void Message(const platform::MessageRequest& message) override { messages.push_back(message.text); }
    void Row(const core::DocumentOutcome& outcome) override { rows.push_back(outcome); }
    // With the default stopAfterRows of 0 this never asks for a stop; with 2 it starts asking once
    // the second row has been recorded.
    bool StopRequested() override { return stopAfterRows > 0 && rows.size() >= stopAfterRows; }

    std::deque<core::ConflictAnswer> answers;
    bool updatePublished = false;
    std::size_t stopAfterRows = 0;  // 0: never
    std::vector<std::string> conflicts;
    std::vector<std::string> questions;
    std::vector<core::PublishProgress> progress;
    std::vector<std::string> messages;
    std::vector<core::DocumentOutcome> rows;
};

// Documents made from a zero-filled record, as the window's template would
// give them: a source, its output beside it with ".jxd", its title.
class Documents : public core::PublishList {
public:
    void Add(const std::string& source)
    {
        // Each record lives behind its own unique_ptr, so references handed out by Document stay
        // valid when later Adds grow the vector.
        core::DocumentSettings& d = *m_records.emplace_back(std::make_unique<core::DocumentSettings>());
        core::ZeroFill(d);
        core::SetWideField(d.sourcePath, platform::Utf8ToUtf16(source));
        // The output replaces everything after the last dot: "/tmp/x/film.swf" becomes
        // "/tmp/x/film.jxd".
        const std::string output = source.substr(0, source.rfind('.')) + ".jxd";
        core::SetWideField(d.outputPath, platform::Utf8ToUtf16(output));
        core::SetWideField(d.title, platform::Utf8ToUtf16(std::filesystem::path(source).stem().string()));
        // The zero fill leaves these four opacities at 0, so they are raised to 255, the largest
        // value a byte holds.
        d.viewTextOpacity = d.viewImageOpacity = d.printTextOpacity = d.printImageOpacity = 255;
    }
    int Count() const override { return static_cast<int>(m_records.size()); }
    // at() throws on an index outside the list, so a run that asks for a document past Count fails
    // loudly.
    core::DocumentSettings& Document(int index) override { return *m_records.at(static_cast<std::size_t>(index)); }

private:
    std::vector<std::unique_ptr<core::DocumentSettings>> m_records;
};

// Searching again from one past each match counts overlapping matches: "aa" occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Only the folder's own entries, not those in sub-folders, sorted by name so tests can compare
// against a fixed list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every readable file, movie or not, must come back with an empty message; only the missing file
// carries one.
TEST(PublishSourceCheck, OnlyARegularFileWithAFlashSignatureIsASource)
{
    const testsupport::TempDir folder;
    struct Case {
        const char* name;
        const char* content;  // null: not written as a file
        core::SourceCheck::Problem problem;
    };
    const Case cases[] = {
        {"plain.swf", "FWS\x0A movie", core::SourceCheck::Problem::None},
        {"deflated.swf", "CWS\x0A movie", core::SourceCheck::Problem::None},
        {"lzma.swf", "ZWS\x0D movie", core::SourceCheck::Problem::None},
        {"picture.swf", "GIF89a", core::SourceCheck::Problem::NotFlash},
        {"lower.swf", "fws movie", core::SourceCheck::Problem::NotFlash},
        {"short.swf", "FW", core::SourceCheck::Problem::NotFlash},
        {"empty.swf", "", core::SourceCheck::Problem::NotFlash},
    };
    for (const Case& c : cases) {
        WriteFile(folder.File(c.name), c.content);
        const core::SourceCheck check = core::CheckSource(folder.File(c.name));
        EXPECT_EQ(check.problem, c.problem) << c.name;
        EXPECT_TRUE(check.message.empty()) << c.name;
    }

    // A folder and a pipe are no movies; the pipe is not waited on.
    std::filesystem::create_directory(folder.File("folder.swf"));
    // Even named .swf, a directory is judged by what it is, not by its name.
    EXPECT_EQ(core::CheckSource(folder.File("folder.swf")).problem, core::SourceCheck::Problem::NotFlash);
    ASSERT_EQ(::mkfifo(folder.File("pipe.swf").c_str(), 0600), 0);
    // If the check opened the FIFO for reading with no writer, it would block here and the test
    // would hang.
    EXPECT_EQ(core::CheckSource(folder.File("pipe.swf")).problem, core::SourceCheck::Problem::NotFlash);

    const core::SourceCheck missing = core::CheckSource(folder.File("gone.swf"));
    EXPECT_EQ(missing.problem, core::SourceCheck::Problem::Unreadable);
    // The message gives the path and the errno, 2 being ENOENT on Linux for a file that does not
    // exist.
    EXPECT_EQ(missing.message, "Error reading file " + folder.File("gone.swf") + "\nError 2");
}

class PublishEngineTest : public ::testing::Test {
protected:
    // The reference server is started before the client so the client has something to talk to;
    // calling it again replaces both.
    void StartServer(testsupport::RefServer::Options options = {})
    {
        server = std::make_unique<testsupport::RefServer>(std::move(options));
        client = std::make_unique<server::OrvanServer>();
    }
    std::string Source(const std::string& name, const std::string& content)
    {
        WriteFile(folder.File(name), content);
        documents.Add(folder.File(name));
        return folder.File(name);
    }
    // Every listed document side by side, with `jobs` workers.
    core::RunEnd PublishSideBySide(int jobs)
    {
        // Each worker gets its source path converted from the record's wide field, and fill copies
        // the whole record for the index it is handed.
        core::SideBySideRun run;
        for (int i = 0; i < documents.Count(); ++i)
            run.sources.push_back(platform::Utf16ToUtf8(core::WideField(documents.Document(i).sourcePath)));
        run.fill = [this](int index, core::DocumentSettings& record) { record = documents.Document(index); };
        // Every call builds a new OrvanServer, so workers that call it do not share one
        // connection.
        run.connect = [] { return std::make_unique<server::OrvanServer>(); };
        run.jobs = jobs;
        return core::PublishSideBySide(run, recorder);
    }
    core::RunEnd PublishAll()
    {
        core::PublishEngine engine(*client, recorder);
        // The documents are published one after another through a single engine and the fixture's
        // client, with every outcome going to the recorder.
        return core::PublishInTurn(engine, documents, 0, true);
    }

    testsupport::TempDir folder;
    std::unique_ptr<testsupport::RefServer> server;
    std::unique_ptr<server::OrvanServer> client;
    RecordingClient recorder;
    Documents documents;
};

TEST_F(PublishEngineTest, ASourceThatIsNoFlashMovieFailsBeforeAnythingIsAskedOrSent)
{
    StartServer();
    const std::string picture = Source("picture.swf", "GIF89a not a movie");
    WriteFile(folder.File("picture.jxd"), "an earlier document");
    const std::string movie = Source("movie.swf", "FWS\x0A a movie");
    // The run still ends Done: a failed document is reported in its row, not as an end to the run.
    EXPECT_EQ(PublishAll(), core::RunEnd::Done);

    ASSERT_EQ(recorder.rows.size(), 2u);
    const core::DocumentOutcome& failed = recorder.rows[0];
    EXPECT_EQ(failed.source, picture);
    EXPECT_EQ(failed.status, core::DocumentOutcome::Status::Failed);
    EXPECT_EQ(failed.StatusText(), "failed - not a Flash movie");
    EXPECT_EQ(failed.detail, "not a Flash movie");
    EXPECT_TRUE(recorder.conflicts.empty()) << "its existing output is not asked about";
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(ReadFile(folder.File("picture.jxd")), "an earlier document");

    EXPECT_TRUE(recorder.rows[1].Succeeded()) << recorder.rows[1].detail;
    EXPECT_NE(recorder.rows[1].documentId, 0);
    ASSERT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(server->Documents().front().title, "movie");
    // A second search starting after the first POST finds nothing, so the server saw exactly one
    // POST.
    EXPECT_EQ(server->Log().find("POST", server->Log().find("POST") + 1), std::string::npos)
        << "one request, for the movie:\n" << server->Log();
    // Exactly these four names means no working or partial file was left beside either source.
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({"movie.jxd", "movie.swf", "picture.jxd", "picture.swf"}));
}

TEST_F(PublishEngineTest, TheDocumentBarMovesOnFromTenToTheBuildersEnd)
{
    StartServer();
    // Large enough for the builder to report several steps.
    Source("film.swf", "FWS\x0A" + std::string(24 << 20, 'f'));
    Source("reel.swf", "FWS\x0A" + std::string(1 << 20, 'r'));
    ASSERT_EQ(PublishAll(), core::RunEnd::Done);

    for (int index = 0; index < 2; ++index) {
        std::vector<int> bar;
        for (const core::PublishProgress& p : recorder.progress)
            if (p.index == index)
                bar.push_back(p.document);
        ASSERT_FALSE(bar.empty());
        // Each document's bar starts at 10, ends at 100 and never falls between, while the overall
        // figure reaches 100 at the very end.
        EXPECT_EQ(bar.front(), 10) << "document " << index;
        EXPECT_EQ(bar.back(), 100) << "document " << index;
        EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "document " << index << " never goes back";
    }
    EXPECT_EQ(recorder.progress.back().overall, 100);
}

TEST_F(PublishEngineTest, AnAlreadyPublishedDocumentIsUpdatedOnlyWhenTheClientSaysSo)
{
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "keep");
        // Each pass starts over with fresh documents, recorder and server, and uses its own file
        // names so the outputs of the first pass cannot clash with the second.
        documents = Documents();
        recorder = RecordingClient();
        recorder.updatePublished = update;
        StartServer();
        const std::string content = "FWS\x0A one film under two names";
        Source(update ? "a1.swf" : "b1.swf", content);
        Source(update ? "a2.swf" : "b2.swf", content);
        PublishAll();

        // Only the second source of each pair is asked about, since the first is the one that
        // registered the shared content.
        ASSERT_EQ(recorder.questions.size(), 1u);
        EXPECT_EQ(recorder.questions.front(),
                  std::string(update ? "a2" : "b2") + " is already published. Would like to update the existing product ? ");
        ASSERT_EQ(recorder.rows.size(), 2u);
        EXPECT_TRUE(recorder.rows[0].Succeeded());
        EXPECT_EQ(recorder.rows[1].Succeeded(), update);
        if (!update) {
            // The row names the document the server has.
            EXPECT_EQ(recorder.rows[1].detail.rfind("Product is already published. (document ", 0), 0u)
                << recorder.rows[1].detail;
        }
        // Kept, the second document leaves no output behind; updated, it does.
        EXPECT_EQ(testsupport::Exists(recorder.rows[1].output), update);
    }
}

TEST_F(PublishEngineTest, TheDocumentIdWarningNamesTheDocument)
{
    StartServer();
    Source("film.swf", "FWS\x0A the film");
    ASSERT_EQ(PublishAll(), core::RunEnd::Done);
    ASSERT_TRUE(recorder.rows.front().Succeeded());
    // The document as the engine holds it before it has its name: open, but
    // here for reading only, so that the id cannot be written.
    const platform::FileDescriptor file(::open(folder.File("film.jxd").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(upgrade::WriteDocumentIdAt(file.get(), folder.File("film.jxd"), "17", upgrade::kDocumentIdOffset),
              "Error writing published document: " + folder.File("film.jxd") + "\nError: " + std::to_string(EBADF));
}

TEST_F(PublishEngineTest, SideBySideEveryDocumentOfAPublicationWithoutAKeyGetsTheKeyOfTheFirst)
{
    StartServer({.publications = {{23, "Weekly", "", ""}}});
    for (int i = 0; i < 6; ++i) {
        Source("issue" + std::to_string(i) + ".swf", "FWS\x0A issue " + std::to_string(i));
        core::DocumentSettings& d = documents.Document(i);
        d.accessChoice = 2;
        // Every issue names the same publication, 23, in the record's text field, in the form that
        // field takes.
        core::SetNarrowField(d.publicationsText, std::string("Weekly\r\n\r\n23\r\n1\r\n"));
    }
    ASSERT_EQ(PublishSideBySide(3), core::RunEnd::Done);

    ASSERT_EQ(recorder.rows.size(), 6u);
    std::vector<int> indexes;
    for (const core::DocumentOutcome& row : recorder.rows) {
        EXPECT_TRUE(row.Succeeded()) << row.source << ": " << row.detail;
        indexes.push_back(row.index);
    }
    std::sort(indexes.begin(), indexes.end());
    // Workers may finish in any order, so the indexes are sorted before checking that each of the
    // six appears once.
    EXPECT_EQ(indexes, std::vector<int>({0, 1, 2, 3, 4, 5}));
    const std::vector<testsupport::RefDocument> registered = server->Documents();
    ASSERT_EQ(registered.size(), 6u);
    // The publication's key on the server after the run must be present and carried by all six
    // registered documents.
    const std::string key = server->Publications().front().key;
    EXPECT_FALSE(key.empty());
    for (const testsupport::RefDocument& document : registered) {
        EXPECT_EQ(document.key, key) << document.title;
        EXPECT_EQ(document.groups, "23");
    }
    // One fetch and one set for the whole run: the key is shared across workers, not fetched per
    // document.
    EXPECT_EQ(Occurrences(server->Log(), "/GetPublicationKey"), 1u) << "fetched once for the run";
    EXPECT_EQ(Occurrences(server->Log(), "/SetPublicationKey"), 1u);
}

TEST_F(PublishEngineTest, SideBySideAStopLeavesTheRestNotStarted)
{
    StartServer();
    for (int i = 0; i < 8; ++i)
        Source("film" + std::to_string(i) + ".swf", "FWS\x0A film " + std::to_string(i));
    recorder.stopAfterRows = 2;
    // A stop requested after two rows, with two workers, ends the run as Stopped rather than Done.
    EXPECT_EQ(PublishSideBySide(2), core::RunEnd::Stopped);

    ASSERT_EQ(recorder.rows.size(), 8u) << "a row for every document";
    std::size_t published = 0;
    for (const core::DocumentOutcome& row : recorder.rows) {
        const bool done = row.Succeeded();
        published += done;
        EXPECT_TRUE(done || row.status == core::DocumentOutcome::Status::NotStarted ||
                    row.status == core::DocumentOutcome::Status::Stopped)
            << row.source << " " << row.StatusText();
        // An output file exists exactly for the documents that succeeded; stopped or never started
        // ones leave nothing.
        EXPECT_EQ(testsupport::Exists(row.source.substr(0, row.source.rfind('.')) + ".jxd"), done) << row.source;
    }
    // At least the two rows that triggered the stop succeeded, and documents already in flight may
    // also finish, so the count lies between 2 and 7.
    EXPECT_GE(published, 2u);
    EXPECT_LT(published, 8u);
    EXPECT_EQ(server->Documents().size(), published);
}

// A document built over an earlier one: its program is killed with SIGKILL
// while the document is being built (or built but not yet registered).
// Nothing of the new document may stay, and the earlier one must be
// untouched.
TEST_F(PublishEngineTest, AKillMidBuildLeavesOnlyTheEarlierDocument)
{
    StartServer();
    const std::string source = folder.File("large.swf");
    {
        // Byte i of the 1 MiB block is (i * 131 + 7) mod 256, so it starts 7, 138, 13, and 96
        // copies make a 96 MiB movie that keeps the build going while the test reacts.
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        std::string content = "FWS\x0A";
        for (int i = 0; i < 96; ++i)
            content += block;
        WriteFile(source, content);
    }
    const std::string earlier = "an earlier document that must survive";
    WriteFile(folder.File("large.jxd"), earlier);

    testsupport::ChildProcess child(testsupport::BinFolder() + "/publish_engine_child", {source});
    // The child says each percentage of the document as it goes.
    bool building = false;
    // Each line waits up to 60 seconds; an empty optional ends the loop with building still false.
    while (const std::optional<std::string> line = child.ReadLine(60000)) {
        const int percent = std::atoi(line->c_str());
        // Only a percentage above 10, the value the bar starts at, shows the builder itself has
        // reported, which is also the point where the child stops and waits.
        if (percent > 10) {
            building = true;
            break;
        }
    }
    ASSERT_TRUE(building) << "the child never reported its build";
    ::kill(child.Pid(), SIGKILL);
    // 137, that is 128 plus SIGKILL's 9, shows the child died of the signal rather than exiting.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);

    // Only the source and the earlier document remain, so no temporary or partly built file
    // survived the kill.
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>({"large.jxd", "large.swf"}));
    EXPECT_EQ(ReadFile(folder.File("large.jxd")), earlier);
    // Killed before registering, the child left the server with no document at all.
    EXPECT_TRUE(server->Documents().empty());
}

}  // namespace
