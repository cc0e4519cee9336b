// "jxd publish" over a catalogue, as a publisher's night runs it: sources
// whose documents would share a name, several processes over one tree, a
// kill and a plain rerun, a server that goes away, a list of sources longer
// than a command line, and a failed row that always says why.

#include "ChildProcess.h"
#include "JxdTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using jxdtest::Fields;
using jxdtest::Json;
using jxdtest::JxdPath;
using jxdtest::Occurrences;
using jxdtest::Outcome;
using jxdtest::ParseJson;
using jxdtest::RunJxd;
using jxdtest::RunJxdIn;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

constexpr const char* kSameOutput = "another source of this run has the same output";

class JxdCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::UseFreshDataFolder(); }

    void StartServer(testsupport::RefServer::Options options = {})
    {
        server = std::make_unique<testsupport::RefServer>(std::move(options));
    }
    // A movie at `name` (folders made as needed) whose bytes are its own.
    std::string Movie(const std::string& name)
    {
        const std::string path = folder.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, "FWS\x0A the movie " + path);
        return path;
    }
    static std::string OutputOf(const std::string& source)
    {
        return source.substr(0, source.rfind('.')) + ".jxd";
    }
    // Every protected document under the folder.
    std::vector<std::string> Documents() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder.Path()))
            if (entry.path().extension() == ".jxd")
                found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Every document opens with the key the server keeps for it.
    void ExpectAllVerify(const std::vector<std::string>& documents) const
    {
        std::vector<std::string> arguments{"verify"};
        arguments.insert(arguments.end(), documents.begin(), documents.end());
        const Outcome verify = RunJxd(arguments);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }
    // The JSON rows of a run by source; fails the test on a source with more
    // than one row.
    static std::map<std::string, Json> Rows(const Outcome& run)
    {
        std::map<std::string, Json> rows;
        for (const std::string& line : run.Lines()) {
            const Json row = ParseJson(line);
            EXPECT_TRUE(rows.emplace(row["source"].text, row).second) << "two rows for " << row["source"].text;
        }
        return rows;
    }
    // Every failed row says why, and every line on standard error is jxd's.
    static void ExpectEveryFailureExplained(const Outcome& run)
    {
        for (const auto& [source, row] : Rows(run)) {
            if (!row["ok"].flag && row["status"].text != "not started" && row["status"].text != "stopped") {
                EXPECT_TRUE(row.Has("reason") && !row["reason"].text.empty()) << source << " " << row["status"].text;
            }
        }
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);) {
            EXPECT_EQ(line.rfind("jxd: ", 0), 0u) << "a line of standard error without its prefix: " << line;
        }
    }

    testsupport::TempDir folder;
    std::unique_ptr<testsupport::RefServer> server;
};

// Two sources whose documents would have one name: the second never claims
// it. Without --existing rename it is a failed row (also with --jobs 1, where
// it used to be a skipped row that counted as done); with it, a free name.
TEST_F(JxdCatalogueTest, NoDocumentNameIsGivenToTwoSources)
{
    StartServer();
    struct Case {
        const char* name;
        std::vector<std::string> sources;  // under the case's own folder
        std::vector<std::string> options;
        std::size_t published;
    };
    const std::vector<Case> cases = {
        {"letter case, two jobs", {"d/intro.swf", "d/intro.SWF"}, {"--jobs", "2"}, 1},
        {"letter case, one job", {"d/intro.swf", "d/intro.SWF"}, {"--jobs", "1"}, 1},
        {"one output folder", {"a/test.swf", "b/test.swf", "c/test.swf", "d/test.swf"}, {"--output-dir", "OUT"}, 1},
        {"one output folder, renamed",
         {"a/test.swf", "b/test.swf", "c/test.swf", "d/test.swf"},
         {"--output-dir", "OUT", "--existing", "rename"},
         4},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const Case& test = cases[c];
        SCOPED_TRACE(test.name);
        const std::string root = "case" + std::to_string(c) + "/";
        fs::create_directories(folder.File(root + "OUT"));
        std::vector<std::string> arguments{"publish", "--json"};
        for (std::string option : test.options)
            arguments.push_back(option == "OUT" ? folder.File(root + "OUT") : option);
        std::vector<std::string> sources;
        for (const std::string& name : test.sources)
            sources.push_back(Movie(root + name));
        arguments.insert(arguments.end(), sources.begin(), sources.end());
        const std::size_t registeredBefore = server->Documents().size();

        const Outcome run = RunJxd(arguments);
        EXPECT_EQ(run.status, test.published == sources.size() ? 0 : 1) << run.err;
        const std::map<std::string, Json> rows = Rows(run);
        ASSERT_EQ(rows.size(), sources.size()) << run.out;
        std::set<std::string> outputs;
        std::size_t published = 0;
        for (const std::string& source : sources) {
            const Json& row = rows.at(source);
            if (row["status"].text == "published") {
                ++published;
                EXPECT_TRUE(Exists(row["output"].text)) << row["output"].text;
                EXPECT_TRUE(outputs.insert(row["output"].text).second) << "claimed twice: " << row["output"].text;
            } else {
                EXPECT_EQ(row["status"].text, "failed");
                EXPECT_FALSE(row["ok"].flag);
                EXPECT_EQ(row["reason"].text, kSameOutput);
            }
        }
        EXPECT_EQ(published, test.published);
        EXPECT_EQ(server->Documents().size() - registeredBefore, test.published) << "one registration per document";
        ExpectAllVerify(std::vector<std::string>(outputs.begin(), outputs.end()));
    }
}

// --existing rename with a relative path writes beside the source, not into
// a folder of the same name below it.
TEST_F(JxdCatalogueTest, ARenamedDocumentStaysBesideItsSource)
{
    StartServer();
    Movie("d/movie.swf");
    WriteFile(folder.File("d/movie.jxd"), "an earlier document");
    fs::create_directories(folder.File("d/d"));

    const Outcome run = RunJxdIn(folder.Path(), {"publish", "--existing", "rename", "d/movie.swf"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.Lines().size(), 1u) << run.out;
    EXPECT_EQ(Fields(run.Lines().front())[1], "published");
    EXPECT_EQ(Fields(run.Lines().front())[2], "d/movie-1.jxd");
    EXPECT_TRUE(Exists(folder.File("d/movie-1.jxd")));
    EXPECT_TRUE(fs::is_empty(folder.File("d/d")));
    EXPECT_EQ(ReadFile(folder.File("d/movie.jxd")), "an earlier document");
}

// Two processes publish for a publication that has no key yet: whichever
// stores its key first, every document of the publication ends up built and
// registered with that one key.
TEST_F(JxdCatalogueTest, ProcessesRacingForAPublicationsKeyEndWithItsKeyOnly)
{
    StartServer({.publications = {{31, "Fresh", "", ""}}, .delayMs = 40});
    std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
    std::vector<std::string> documents;
    for (const char* batch : {"one", "two"}) {
        std::vector<std::string> arguments{"publish", "--publication", "31", "--jobs", "3"};
        for (int i = 0; i < 6; ++i) {
            arguments.push_back(Movie(std::string(batch) + "/film" + std::to_string(i) + ".swf"));
            documents.push_back(OutputOf(arguments.back()));
        }
        runs.push_back(std::make_unique<testsupport::ChildProcess>(JxdPath(), arguments));
    }
    for (auto& run : runs) {
        const std::string out = run->ReadAll();
        EXPECT_EQ(run->Wait(), 0) << out;
        EXPECT_EQ(Occurrences(out, "\tpublished\t"), 6u) << out;
    }
    const std::string publicationKey = server->Publications().front().key;
    ASSERT_FALSE(publicationKey.empty());
    const std::vector<testsupport::RefDocument> registered = server->Documents();
    EXPECT_EQ(registered.size(), documents.size()) << "no registration left behind";
    for (const testsupport::RefDocument& document : registered)
        EXPECT_EQ(document.key, publicationKey) << document.title;
    ExpectAllVerify(documents);
}

// Killed after the server registered a document but before the document had
// its name: the same command run again finishes it from the ledger, without
// a second registration, an update or --update-published.
TEST_F(JxdCatalogueTest, APlainRerunFinishesWhatAKilledRunRegistered)
{
    StartServer({.answerDelayMs = 300});
    std::vector<std::string> arguments{"publish", "--jobs", "1"};
    std::vector<std::string> sources;
    for (int i = 0; i < 5; ++i) {
        sources.push_back(Movie("night/film" + std::to_string(i) + ".swf"));
        arguments.push_back(sources.back());
    }
    {
        testsupport::ChildProcess jxd(JxdPath(), arguments);
        ASSERT_TRUE(jxd.ReadLine(60000).has_value()) << "no first line";
        // The second document is registered; its answer is on its way.
        bool registered = false;
        for (int i = 0; i < 500 && !registered; ++i) {
            registered = server->Documents().size() >= 2;
            if (!registered)
                ::usleep(10000);
        }
        ASSERT_TRUE(registered);
        ::kill(jxd.Pid(), SIGKILL);
        EXPECT_EQ(jxd.Wait(), 128 + SIGKILL);
    }
    const std::size_t registeredBefore = server->Documents().size();
    ASSERT_GT(registeredBefore, Documents().size()) << "a registration without its document";

    const Outcome rerun = RunJxd(arguments);
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(Occurrences(rerun.out, "\tpublished\t"), sources.size() - 1) << rerun.out;
    EXPECT_EQ(Occurrences(rerun.out, "\tskipped\t"), 1u) << "the document of the first run stays" << rerun.out;
    const std::vector<testsupport::RefDocument> registered = server->Documents();
    EXPECT_EQ(registered.size(), sources.size());
    for (const testsupport::RefDocument& document : registered)
        EXPECT_EQ(document.updates, 0) << document.title;
    EXPECT_EQ(Documents().size(), sources.size());
    ExpectAllVerify(Documents());
    // The row of the finished document carries the id registered by the
    // killed run.
    for (const std::string& line : rerun.Lines())
        if (Fields(line)[1] == "published") {
            const std::string title = fs::path(Fields(line)[0]).stem().string();
            const auto it = std::find_if(registered.begin(), registered.end(),
                                         [&](const testsupport::RefDocument& d) { return d.title == title; });
            ASSERT_NE(it, registered.end());
            EXPECT_EQ(Fields(line)[3], std::to_string(it->id));
        }
}

// A document the server knows that is not the run's own unfinished work
// stays a conflict, and its row names the registered document.
TEST_F(JxdCatalogueTest, AnotherRegistrationOfTheSameBytesIsNamedInTheRow)
{
    StartServer();
    const std::string first = Movie("first/intro.swf");
    const Outcome published = RunJxd({"publish", first});
    ASSERT_EQ(published.status, 0) << published.err;
    const std::int64_t id = server->Documents().front().id;
    const std::string copy = folder.File("copy/trailer.swf");
    fs::create_directories(folder.File("copy"));
    fs::copy_file(first, copy);

    const Outcome run = RunJxd({"publish", "--json", copy});
    EXPECT_EQ(run.status, 1);
    const Json row = Rows(run).at(copy);
    EXPECT_EQ(row["status"].text, "failed");
    EXPECT_NE(row["reason"].text.find("Product is already published. (document " + std::to_string(id) + " \"intro\")"),
              std::string::npos)
        << row["reason"].text;
    EXPECT_EQ(server->Documents().size(), 1u);
    ExpectEveryFailureExplained(run);
}

// The server stops for two seconds in the middle of a run: the run waits for
// it and every document is published once. A server that does not come back
// within --server-wait ends the run with status 3: the documents not begun
// are "not started", none was built only to be thrown away.
TEST_F(JxdCatalogueTest, ARunWaitsForAServerThatWentAway)
{
    StartServer({.delayMs = 20});
    std::vector<std::string> arguments{"publish", "--json", "--jobs", "2"};
    std::vector<std::string> sources;
    for (int i = 0; i < 20; ++i) {
        sources.push_back(Movie("away/film" + std::to_string(i) + ".swf"));
        arguments.push_back(sources.back());
    }
    {
        testsupport::ChildProcess jxd(JxdPath(), arguments);
        ASSERT_TRUE(jxd.ReadLine(60000).has_value()) << "no first line";
        server->Stop();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        server->StartAgain();
        const std::string rest = jxd.ReadAll();
        EXPECT_EQ(jxd.Wait(), 0) << rest;
        EXPECT_EQ(Occurrences(rest, "\"published\""), sources.size() - 1) << rest;
    }
    EXPECT_EQ(server->Documents().size(), sources.size());
    for (const testsupport::RefDocument& document : server->Documents())
        EXPECT_EQ(document.updates, 0) << document.title;
    EXPECT_EQ(Documents().size(), sources.size());

    // Gone for good.
    std::vector<std::string> more{"publish", "--json", "--jobs", "2", "--server-wait", "2"};
    for (int i = 0; i < 12; ++i)
        more.push_back(Movie("gone/film" + std::to_string(i) + ".swf"));
    const testsupport::TempDir scratch;
    testsupport::ChildProcess jxd(JxdPath(), more, scratch.File("stderr"));
    ASSERT_TRUE(jxd.ReadLine(60000).has_value()) << "no first line";
    server->Stop();
    const std::string rest = jxd.ReadAll();
    EXPECT_EQ(jxd.Wait(), 3) << rest;
    const std::size_t published = 1 + Occurrences(rest, "\"published\"");
    const std::size_t failed = Occurrences(rest, "\"failed\"");
    const std::size_t notStarted = Occurrences(rest, "\"not started\"");
    EXPECT_EQ(published + failed + notStarted, 12u) << rest;
    EXPECT_LE(failed, 2u) << "only the documents in flight" << rest;
    EXPECT_GE(notStarted, 12u - published - 2) << rest;
    EXPECT_NE(ReadFile(scratch.File("stderr")).find("jxd: the server did not answer"), std::string::npos)
        << ReadFile(scratch.File("stderr"));
}

// A refused registration and a refused key: each failed row says why, in
// text and JSON, and each line on standard error is jxd's.
TEST_F(JxdCatalogueTest, EveryFailedRowSaysWhy)
{
    StartServer({.publications = {{41, "Locked", "", ""}},
                 .answers = {"/PublishDocument=200:The registration is refused\\nby the policy"}});
    const std::string a = Movie("why/a.swf");
    const std::string b = Movie("why/b.swf");
    const Outcome refused = RunJxd({"publish", "--json", a, b});
    EXPECT_EQ(refused.status, 1);
    ExpectEveryFailureExplained(refused);
    EXPECT_EQ(Rows(refused).at(a)["reason"].text.find("The registration is refused"), 0u)
        << Rows(refused).at(a)["reason"].text;
    EXPECT_GE(Occurrences(refused.err, "jxd: "), 2u) << refused.err;

    server->SetAnswers({"/GetPublicationKey=500"});
    const Outcome noKey = RunJxd({"publish", "--json", "--publication", "41", a});
    EXPECT_EQ(noKey.status, 1);
    ExpectEveryFailureExplained(noKey);
    const Outcome text = RunJxd({"publish", "--publication", "41", a});
    ASSERT_EQ(text.Lines().size(), 1u) << text.out;
    EXPECT_GE(Fields(text.Lines().front()).size(), 5u) << "a reason field: " << text.out;
}

// --dry-run prints the row each source would get and changes nothing: no
// registration, no file.
TEST_F(JxdCatalogueTest, ADryRunPlansWithoutSendingOrWriting)
{
    StartServer();
    const std::string known = Movie("plan/known.swf");
    ASSERT_EQ(RunJxd({"publish", known}).status, 0);
    const std::int64_t knownId = server->Documents().front().id;
    fs::remove(OutputOf(known));  // its document was moved away: publishing it again is the conflict
    const std::string fresh = Movie("plan/fresh.swf");
    const std::string existing = Movie("plan/existing.swf");
    WriteFile(OutputOf(existing), "an earlier document");
    const std::string twin = Movie("plan/fresh.SWF");
    const std::size_t requests = Occurrences(server->Log(), "/PublishDocument");
    const std::vector<std::string> before = Documents();

    const Outcome plan = RunJxd({"publish", "--json", "--dry-run", known, fresh, existing, twin});
    EXPECT_EQ(plan.status, 1) << plan.err;
    const std::map<std::string, Json> rows = Rows(plan);
    ASSERT_EQ(rows.size(), 4u) << plan.out;
    EXPECT_EQ(rows.at(fresh)["status"].text, "would publish");
    EXPECT_EQ(rows.at(fresh)["output"].text, OutputOf(fresh));
    EXPECT_EQ(rows.at(existing)["status"].text, "would skip");
    EXPECT_EQ(rows.at(known)["status"].text, "failed");
    EXPECT_EQ(rows.at(known)["document_id"].Number(), knownId);
    EXPECT_EQ(rows.at(twin)["reason"].text, kSameOutput);
    EXPECT_EQ(Occurrences(server->Log(), "/PublishDocument"), requests) << "nothing registered";
    EXPECT_EQ(Documents(), before) << "nothing written";
}

// A list of sources longer than any command line, NUL-separated on standard
// input (as find -print0 writes it): every source is published once.
TEST_F(JxdCatalogueTest, SourcesFromAListLongerThanACommandLine)
{
    StartServer();
    // Paths near the longest a document may have (a little under 260
    // characters), as many as fill more than the system's limit on arguments.
    const std::string longFolder(100, 'f');
    const std::string longName(122 - std::min<std::size_t>(folder.Path().size(), 100), 'n');
    const std::string deep = "/" + longFolder + "/";
    const long argumentBytes = ::sysconf(_SC_ARG_MAX);
    ASSERT_GT(argumentBytes, 0);
    const long count = argumentBytes / static_cast<long>(folder.Path().size() + deep.size() + longName.size()) + 200;
    const std::string list = folder.File("list");
    std::vector<std::string> sources;
    {
        std::ofstream out(list, std::ios::binary);
        for (long i = 0; i < count; ++i) {
            const std::string source =
                Movie("many/" + std::to_string(i % 4) + deep + longName + std::to_string(i) + ".swf");
            sources.push_back(source);
            out << source << '\0';
        }
    }
    // The same list does not fit on a command line.
    {
        std::vector<char*> argv{const_cast<char*>("/bin/true")};
        for (std::string& source : sources)
            argv.push_back(source.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv("/bin/true", argv.data());
            ::_exit(errno == E2BIG ? 42 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "the list fits on a command line";
    }
    Outcome run;
    {
        const testsupport::TempDir scratch;
        run.status = testsupport::RunProgram(
            "/bin/sh", {"-c", "exec \"$0\" publish --jobs 8 --files0-from - < \"$1\"", JxdPath(), list}, &run.out,
            scratch.File("stderr"));
        run.err = ReadFile(scratch.File("stderr"));
    }
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000) << run.out.substr(0, 2000);
    EXPECT_EQ(run.Lines().size(), sources.size());
    EXPECT_EQ(Occurrences(run.out, "\tpublished\t"), sources.size());
    EXPECT_EQ(server->Documents().size(), sources.size());

    // A list file, with a name that holds a line break.
    const std::string odd = Movie("odd/two\nlines.swf");
    WriteFile(folder.File("odd.list"), odd + std::string(1, '\0'));
    const Outcome fromFile = RunJxd({"publish", "--files0-from", folder.File("odd.list")});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_TRUE(Exists(OutputOf(odd)));
}

// Three processes over one tree, each taking every source in an order of its
// own; one is killed; then the whole command runs again. Each distinct source
// ends with one registration and one document, and every document verifies.
TEST_F(JxdCatalogueTest, ConcurrentProcessesOverOneTreeSurviveAKillAndARerun)
{
    StartServer({.delayMs = 10, .answerDelayMs = 30});
    std::vector<std::string> sources;
    for (const char* shelf : {"a", "b", "c"})
        for (int i = 0; i < 12; ++i)
            sources.push_back(Movie(std::string("tree/") + shelf + "/title" + std::to_string(i % 6) + "/movie.swf"));
    const auto startAll = [&](unsigned seed) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
        for (int p = 0; p < 3; ++p) {
            std::vector<std::string> order = sources;
            std::shuffle(order.begin(), order.end(), std::mt19937(seed + static_cast<unsigned>(p)));
            std::vector<std::string> arguments{"publish", "--jobs", "2"};
            arguments.insert(arguments.end(), order.begin(), order.end());
            runs.push_back(std::make_unique<testsupport::ChildProcess>(JxdPath(), arguments));
        }
        return runs;
    };
    {
        auto runs = startAll(7);
        ASSERT_TRUE(runs[1]->ReadLine(60000).has_value());
        ASSERT_TRUE(runs[1]->ReadLine(60000).has_value());
        ::kill(runs[1]->Pid(), SIGKILL);
        for (auto& run : runs) {
            run->ReadAll();
            run->Wait();
        }
    }
    {
        auto runs = startAll(11);
        for (auto& run : runs) {
            const std::string out = run->ReadAll();
            EXPECT_LE(run->Wait(), 1) << out;
        }
    }
    // Distinct bytes, distinct names: one registration and one document each.
    const std::vector<testsupport::RefDocument> registered = server->Documents();
    EXPECT_EQ(registered.size(), std::set<std::string>(sources.begin(), sources.end()).size());
    std::vector<std::string> expected;
    for (const std::string& source : sources)
        expected.push_back(OutputOf(source));
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(Documents(), expected);
    ExpectAllVerify(Documents());
}

// The recipe README gives for splitting a catalogue with GNU parallel, run
// as written (with this build's jxd first on PATH): every source published
// once; run again, every document is kept.
TEST_F(JxdCatalogueTest, TheGnuParallelRecipeOfTheReadme)
{
    StartServer({.delayMs = 5});
    std::vector<std::string> sources;
    for (int i = 0; i < 40; ++i)
        sources.push_back(Movie("films/shelf" + std::to_string(i % 4) + "/film " + std::to_string(i) + ".swf"));
    const std::string recipe = "PATH=\"$(dirname \"$0\"):$PATH\"; cd \"$1\" && "
                               "find films -name '*.swf' -print0 | "
                               "parallel --will-cite -0 -X -j 4 jxd publish --jobs 2";
    for (int round = 0; round < 2; ++round) {
        Outcome run;
        const testsupport::TempDir scratch;
        run.status = testsupport::RunProgram("/bin/sh", {"-c", recipe, JxdPath(), folder.Path()}, &run.out,
                                             scratch.File("stderr"));
        run.err = ReadFile(scratch.File("stderr"));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.Lines().size(), sources.size()) << run.out;
        EXPECT_EQ(Occurrences(run.out, round == 0 ? "\tpublished\t" : "\tskipped\t"), sources.size()) << run.out;
    }
    EXPECT_EQ(server->Documents().size(), sources.size());
    EXPECT_EQ(Documents().size(), sources.size());
}

}  // namespace
