// "jxd history" after real "jxd publish" runs against the reference server:
// what a publisher looks up when a reader reports a document id.

#include "ChildProcess.h"
#include "JxdTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "core/publish/PublishEngine.h"
#include "core/publish/PublishLedger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <unistd.h>

namespace {

using jxdtest::Fields;
using jxdtest::Json;
using jxdtest::JxdPath;
using jxdtest::Outcome;
using jxdtest::ParseJson;
using jxdtest::RunJxd;
using jxdtest::RunJxdIn;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS+HH:MM"; -1 when it is not that.
std::int64_t Seconds(const std::string& stamp)
{
    static const std::regex form(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d))");
    std::smatch parts;
    if (!std::regex_match(stamp, parts, form))
        return -1;
    std::tm time{};
    time.tm_year = std::stoi(parts[1]) - 1900;
    time.tm_mon = std::stoi(parts[2]) - 1;
    time.tm_mday = std::stoi(parts[3]);
    time.tm_hour = std::stoi(parts[4]);
    time.tm_min = std::stoi(parts[5]);
    time.tm_sec = std::stoi(parts[6]);
    const std::int64_t offset = (std::stoi(parts[8]) * 60 + std::stoi(parts[9])) * 60;
    return static_cast<std::int64_t>(timegm(&time)) - (parts[7] == "+" ? offset : -offset);
}

class JxdHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::UseFreshDataFolder();
        stateHome.emplace("XDG_STATE_HOME", state.Path());
    }

    std::string Movie(const std::string& name)
    {
        const std::string path = folder.File(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, "FWS\x0A the movie " + path);
        return path;
    }
    static std::string OutputOf(const std::string& source) { return source.substr(0, source.rfind('.')) + ".jxd"; }

    testsupport::TempDir folder;
    // A ledger of the test's own (the data folder is the whole program's).
    testsupport::TempDir state;
    std::optional<testsupport::ScopedVariable> stateHome;
};

// Two documents published for a publication and one refused: looked up by
// document id, by source or document (also named relative to the working
// folder), and all of them, in text and in JSON.
TEST_F(JxdHistoryTest, TellsWhichSourceWhenForWhichPublicationAndWhere)
{
    testsupport::RefServer server({.publications = {{31, "Poetry", "", ""}}});
    // Local time is the machine's: here, five and a half hours east of UTC.
    const testsupport::ScopedVariable zone("TZ", "XST-05:30");
    const std::string intro = Movie("shelf/intro.swf");
    const std::string trailer = Movie("shelf/trailer.swf");
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    const Outcome published = RunJxd({"publish", "--json", "--jobs", "1", "--publication", "31", intro, trailer});
    ASSERT_EQ(published.status, 0) << published.out << published.err;
    std::map<std::string, std::string> ids;
    for (const std::string& line : published.Lines()) {
        const Json row = ParseJson(line);
        ids[row["source"].text] = row["document_id"].text;
    }
    ASSERT_EQ(ids.size(), 2u);
    server.SetAnswers({"/PublishDocument=200:The registration is refused"});
    const std::string refused = Movie("shelf/refused.swf");
    ASSERT_EQ(RunJxd({"publish", refused}).status, 1);
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));

    // By id: the one document, in text.
    const Outcome byId = RunJxd({"history", "--id", ids[trailer]});
    EXPECT_EQ(byId.status, 0) << byId.err;
    EXPECT_EQ(byId.err, "");
    ASSERT_EQ(byId.Lines().size(), 1u) << byId.out;
    const std::vector<std::string> fields = Fields(byId.Lines().front());
    ASSERT_EQ(fields.size(), 11u) << byId.out;
    EXPECT_EQ(fields[0], trailer);
    EXPECT_EQ(fields[1], "done");
    EXPECT_EQ(fields[2], OutputOf(trailer));
    EXPECT_EQ(fields[3], ids[trailer]);
    EXPECT_EQ(fields[4].rfind("started=", 0), 0u);
    EXPECT_EQ(fields[4].substr(fields[4].size() - 6), "+05:30") << fields[4];
    EXPECT_GE(Seconds(fields[4].substr(8)), before) << fields[4];
    EXPECT_LE(Seconds(fields[4].substr(8)), after) << fields[4];
    EXPECT_EQ(fields[5].rfind("finished=", 0), 0u);
    EXPECT_GE(Seconds(fields[5].substr(9)), Seconds(fields[4].substr(8))) << fields[5];
    EXPECT_EQ(fields[6], "publication=31");
    EXPECT_EQ(fields[7], "title=trailer");
    EXPECT_EQ(fields[8].rfind("rights=groups=31 ", 0), 0u) << fields[8];
    EXPECT_EQ(fields[9], "hash=" + core::SourceHash(trailer));
    EXPECT_EQ(fields[10], "reason=");

    // By the source or the document, named relative to the working folder.
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"shelf/intro.swf"}, {"./shelf/intro.jxd"}, {"shelf/intro.jxd", "shelf/none.swf"}}) {
        SCOPED_TRACE(files.front());
        std::vector<std::string> arguments{"history", "--json"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        const Outcome byFile = RunJxdIn(folder.Path(), arguments);
        EXPECT_EQ(byFile.status, 0) << byFile.err;
        ASSERT_EQ(byFile.Lines().size(), 1u) << byFile.out;
        const Json row = ParseJson(byFile.Lines().front());
        EXPECT_EQ(row["source"].text, intro);
        EXPECT_EQ(row["output"].text, OutputOf(intro));
        EXPECT_EQ(row["document_id"].text, ids[intro]);
        EXPECT_EQ(row["publication"].text, "31");
    }

    // All of them, newest first; the refused one says why and names no
    // document.
    const Outcome all = RunJxd({"history", "--json"});
    EXPECT_EQ(all.status, 0) << all.err;
    ASSERT_EQ(all.Lines().size(), 3u) << all.out;
    const Json failed = ParseJson(all.Lines()[0]);
    EXPECT_EQ(failed["source"].text, refused);
    EXPECT_EQ(failed["status"].text, "failed");
    EXPECT_FALSE(failed["ok"].flag);
    EXPECT_EQ(failed["output"].type, Json::Type::Null);
    EXPECT_EQ(failed["document_id"].type, Json::Type::Null);
    EXPECT_EQ(failed["publication"].type, Json::Type::Null);
    EXPECT_EQ(failed["reason"].text.rfind("The registration is refused", 0), 0u) << all.out;
    for (std::size_t n = 1; n < 3; ++n) {
        const Json row = ParseJson(all.Lines()[n]);
        const std::string& source = n == 1 ? trailer : intro;
        EXPECT_EQ(row["source"].text, source);
        EXPECT_EQ(row["status"].text, "done");
        EXPECT_TRUE(row["ok"].flag);
        EXPECT_EQ(row["output"].text, OutputOf(source));
        EXPECT_EQ(row["document_id"].type, Json::Type::Number);
        EXPECT_EQ(row["document_id"].text, ids[source]);
        EXPECT_EQ(row["title"].text, fs::path(source).stem().string());
        EXPECT_EQ(row["reason"].type, Json::Type::Null);
        EXPECT_EQ(row["started"].text.substr(row["started"].text.size() - 6), "+05:30");
    }
    // The ids are those the server gave.
    for (const testsupport::RefDocument& document : server.Documents())
        EXPECT_EQ(std::to_string(document.id), ids[folder.File("shelf/" + document.title + ".swf")]);

    // Nothing matches: status 1, said on standard error.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"history", "--id", "999999"}, {"history", "--json", folder.File("other.swf")}}) {
        const Outcome none = RunJxd(arguments);
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, "jxd: no published document matches\n");
    }
}

// Killed while the server was registering a document: the history shows
// that registration unfinished; the plain rerun finishes it on the same row,
// with the id the server gave it, and registers nothing twice.
TEST_F(JxdHistoryTest, ARegistrationAKilledRunLeftIsFinishedOnItsRow)
{
    testsupport::RefServer server({.answerDelayMs = 300});
    const std::vector<std::string> sources = {Movie("night/a.swf"), Movie("night/b.swf"), Movie("night/c.swf")};
    std::vector<std::string> arguments{"publish", "--jobs", "1"};
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    {
        testsupport::ChildProcess jxd(JxdPath(), arguments);
        ASSERT_TRUE(jxd.ReadLine(60000).has_value()) << "no first line";
        // The second registration is stored; its answer is on its way.
        for (int i = 0; i < 500 && server.Documents().size() < 2; ++i)
            ::usleep(10000);
        ASSERT_EQ(server.Documents().size(), 2u);
        ::kill(jxd.Pid(), SIGKILL);
        EXPECT_EQ(jxd.Wait(), 128 + SIGKILL);
    }
    const auto rows = [&](const std::string& source) {
        const Outcome run = RunJxd({"history", "--json", source});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Json> found;
        for (const std::string& line : run.Lines())
            found.push_back(ParseJson(line));
        return found;
    };
    const std::vector<Json> killed = rows(sources[1]);
    ASSERT_EQ(killed.size(), 1u);
    // Unfinished: sent without an answer heard (or, on a slow machine, the
    // answer heard just before the kill).
    EXPECT_TRUE(killed[0]["status"].text == "registering" || killed[0]["status"].text == "registered")
        << killed[0]["status"].text;
    EXPECT_FALSE(killed[0]["ok"].flag);
    EXPECT_EQ(killed[0]["output"].type, Json::Type::Null) << "no document stands there";
    EXPECT_EQ(killed[0]["finished"].type, Json::Type::Null);
    EXPECT_EQ(RunJxd({"history", sources[2]}).status, 1) << "not begun";

    const Outcome rerun = RunJxd(arguments);
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(server.Documents().size(), 3u);
    std::int64_t registeredId = 0;
    for (const testsupport::RefDocument& document : server.Documents())
        if (document.title == "b")
            registeredId = document.id;
    const std::vector<Json> finished = rows(sources[1]);
    ASSERT_EQ(finished.size(), 1u) << "the same row, not a second one";
    EXPECT_EQ(finished[0]["status"].text, "done");
    EXPECT_EQ(finished[0]["document_id"].Number(), registeredId);
    EXPECT_EQ(finished[0]["output"].text, OutputOf(sources[1]));
    EXPECT_EQ(finished[0]["started"].text, killed[0]["started"].text);
    EXPECT_EQ(finished[0]["finished"].type, Json::Type::String);
    // By the id a reader would report.
    const Outcome byId = RunJxd({"history", "--id", std::to_string(registeredId)});
    ASSERT_EQ(byId.Lines().size(), 1u) << byId.out;
    EXPECT_EQ(Fields(byId.Lines().front())[0], sources[1]);
    EXPECT_EQ(rows(sources[0]).size(), 1u) << "the document the killed run finished is kept, not published again";
    EXPECT_EQ(rows(sources[2]).size(), 1u);
}

// Looking up makes no ledger where there is none, and a damaged ledger is
// told in one line and left for the next publish run to set aside.
TEST_F(JxdHistoryTest, ALedgerIsOnlyRead)
{
    const std::string ledger = core::PublishLedger::DefaultPath();
    const Outcome none = RunJxd({"history"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "jxd: nothing was published yet\n");
    EXPECT_FALSE(Exists(ledger));
    EXPECT_EQ(testsupport::CountEntries(state.Path(), ""), 0u) << "no folder made either";

    fs::create_directories(fs::path(ledger).parent_path());
    const std::string garbage(4096, '\x5a');
    WriteFile(ledger, garbage);
    const Outcome damaged = RunJxd({"history", "--id", "7"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(damaged.err,
              "jxd: The publish ledger " + ledger + " is damaged (file is not a database); the next publish run "
              "sets it aside.\n");
    EXPECT_EQ(ReadFile(ledger), garbage);
    EXPECT_EQ(testsupport::CountEntries(fs::path(ledger).parent_path().string(), ""), 1u);
}

}  // namespace
