// "jxd publish" run for real against the reference server: its lines and
// exit statuses, each answer to an existing document, a document the server
// knows already, sources that are no movies, refused options, and a run that
// is stopped or killed in the middle.

#include "ChildProcess.h"
#include "JxdTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace {

using jxdtest::Fields;
using jxdtest::Json;
using jxdtest::Occurrences;
using jxdtest::Outcome;
using jxdtest::ParseJson;
using jxdtest::RunJxd;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

class JxdPublishTest : public ::testing::Test {
protected:
    // Runs before each test body, so every test starts from the state that
    // testsupport::UseFreshDataFolder sets up rather than whatever an earlier test left behind.
    void SetUp() override { testsupport::UseFreshDataFolder(); }

    // Replaces any running server. make_unique builds the new server first, and the move
    // assignment then destroys the earlier one. This is why each case in the existing-document
    // loop starts with an empty Documents() list.
    void StartServer(testsupport::RefServer::Options options = {})
    {
        server = std::make_unique<testsupport::RefServer>(std::move(options));
    }
    // An empty content means the default: "FWS\x0A the movie " plus the name. Because the name is
    // part of it, two default movies never share content. The test of a document the server
    // already knows relies on that by passing the same content explicitly. A test therefore cannot
    // write an empty source through this helper.
    std::string Movie(const std::string& name, const std::string& content = {})
    {
        WriteFile(folder.File(name), content.empty() ? "FWS\x0A the movie " + name : content);
        return folder.File(name);
    }
    // Cuts at the last dot and appends ".jxd", so "/tmp/x/alpha.swf" becomes "/tmp/x/alpha.jxd".
    // With no dot at all, rfind gives npos and the whole string is kept before ".jxd" is added.
    std::string OutputOf(const std::string& source) const { return source.substr(0, source.rfind('.')) + ".jxd"; }
    // Only the top level of the folder is listed, never subfolders. Sorting makes the result
    // comparable to a fixed expected vector regardless of directory order.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The line of a source; fails the test when there is not exactly one.
    static std::vector<std::string> LineOf(const Outcome& outcome, const std::string& source)
    {
        // Lines are matched on their first field compared whole with the full source path. A
        // prefix or a shorter name never matches.
        std::vector<std::vector<std::string>> found;
        for (const std::string& line : outcome.Lines())
            if (Fields(line).front() == source)
                found.push_back(Fields(line));
        EXPECT_EQ(found.size(), 1u) << "lines of " << source << ":\n" << outcome.out << outcome.err;
        // When nothing matched, the EXPECT above has already failed the test. Four empty fields
        // are returned so callers can still index [1] to [3] without going out of range. When
        // several lines matched, the first one is returned.
        return found.empty() ? std::vector<std::string>(4) : found.front();
    }

    testsupport::TempDir folder;
    std::unique_ptr<testsupport::RefServer> server;
};

TEST_F(JxdPublishTest, EachMovieIsPublishedAndReportedOnALineOfItsOwn)
{
    StartServer();
    const std::string a = Movie("alpha.swf");
    const std::string b = Movie("beta.swf");
    // Without --json the output is text: one line per source, split by Fields into source, status,
    // output and document id.
    const Outcome run = RunJxd({"publish", a, b});

    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.Lines().size(), 2u) << run.out;
    const std::vector<testsupport::RefDocument> registered = server->Documents();
    ASSERT_EQ(registered.size(), 2u);
    // Each line is paired with its registration by title, which equals the file stem. The id
    // printed on the line must be the server's id for that title.
    for (const std::string& source : {a, b}) {
        const std::vector<std::string> line = LineOf(run, source);
        ASSERT_GE(line.size(), 4u);
        EXPECT_EQ(line[1], "published");
        EXPECT_EQ(line[2], OutputOf(source));
        const std::string title = std::filesystem::path(source).stem().string();
        const auto it = std::find_if(registered.begin(), registered.end(),
                                     [&](const testsupport::RefDocument& d) { return d.title == title; });
        ASSERT_NE(it, registered.end()) << title;
        EXPECT_EQ(line[3], std::to_string(it->id));
        // With no --set, the registration goes out with the groups value "everyone".
        EXPECT_EQ(it->groups, "everyone");
        // The id stands in the document's plain header.
        EXPECT_NE(ReadFile(OutputOf(source)).find("Document ID: " + std::to_string(it->id)), std::string::npos);
    }
    // Only the two sources and their two documents remain; no temporary file is left beside them.
    EXPECT_EQ(Names(), std::vector<std::string>({"alpha.jxd", "alpha.swf", "beta.jxd", "beta.swf"}));

    // --json: one object per line, with the same facts.
    const std::string c = Movie("gamma.swf");
    // DocAccess=1 is expected to register an empty groups value, which is checked through back(),
    // the latest registration.
    const Outcome json = RunJxd({"publish", "--json", "--set", "DocAccess=1", c});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(json.Lines().size(), 1u);
    const Json line = ParseJson(json.Lines().front());
    EXPECT_EQ(line["source"].text, c);
    EXPECT_EQ(line["status"].text, "published");
    EXPECT_TRUE(line["ok"].flag);
    EXPECT_EQ(line["output"].text, OutputOf(c));
    EXPECT_GT(line["document_id"].Number(), 0);
    EXPECT_EQ(server->Documents().size(), 3u);
    EXPECT_EQ(server->Documents().back().groups, "") << "--set reached the registration";
}

TEST_F(JxdPublishTest, AnExistingDocumentIsSkippedReplacedOrKeptBesideTheNewOne)
{
    struct Case {
        std::vector<std::string> options;
        const char* status;
        std::string keptEarlier;  // the earlier document's new place; empty: it was replaced
        const char* newName;
    };
    // Giving no option must behave exactly like "--existing skip". "rename" puts the new document
    // at film-1.jxd, and "replace" writes over film.jxd itself.
    const Case cases[] = {
        {{}, "skipped", "film.jxd", nullptr},
        {{"--existing", "skip"}, "skipped", "film.jxd", nullptr},
        {{"--existing", "replace"}, "published", "", "film.jxd"},
        {{"--existing=rename"}, "published", "film.jxd", "film-1.jxd"},
    };
    // Each case gets a new server and an emptied folder, so document counts and folder names start
    // from zero every time.
    for (const Case& c : cases) {
        const std::string what = c.options.empty() ? "default" : c.options.back();
        SCOPED_TRACE(what);
        StartServer();
        std::filesystem::remove_all(folder.Path() + "/");
        std::filesystem::create_directories(folder.Path());
        const std::string source = Movie("film.swf");
        WriteFile(folder.File("film.jxd"), "an earlier document");
        std::vector<std::string> arguments{"publish"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(source);
        const Outcome run = RunJxd(arguments);

        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> line = LineOf(run, source);
        EXPECT_EQ(line[1], c.status);
        // A skipped source reports an empty output field. The others report the full path of the
        // new document.
        EXPECT_EQ(line[2], c.newName ? folder.File(c.newName) : std::string());
        if (!c.keptEarlier.empty()) {
            EXPECT_EQ(ReadFile(folder.File(c.keptEarlier)), "an earlier document");
        }
        if (c.newName) {
            EXPECT_NE(ReadFile(folder.File(c.newName)), "an earlier document");
            // Only a case that writes a new document registers anything, and then exactly one
            // document. Skipping sends no registration.
            EXPECT_EQ(server->Documents().size(), 1u);
        } else {
            EXPECT_TRUE(server->Documents().empty());
        }
        // For replace the new document takes the earlier one's name, so the expected names stay
        // the same two. For rename the extra name is added and the list is re-sorted to match
        // Names().
        std::vector<std::string> expected{"film.jxd", "film.swf"};
        if (c.newName && std::string(c.newName) != "film.jxd") {
            expected.push_back(c.newName);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(Names(), expected) << "nothing else left in the folder";
    }
}

// The same content under a second name counts as a document the server already has. The first
// attempt is refused. With --update-published the existing registration is updated: updates goes
// to 1 and the title becomes "second". No second registration is made.
TEST_F(JxdPublishTest, ADocumentTheServerKnowsIsUpdatedOnlyWhenAsked)
{
    StartServer();
    const std::string content = "FWS\x0A one film under two names";
    const std::string first = Movie("first.swf", content);
    const Outcome once = RunJxd({"publish", first});
    ASSERT_EQ(once.status, 0) << once.err;

    const std::string second = Movie("second.swf", content);
    const Outcome refused = RunJxd({"publish", second});
    // A refused source makes the exit status 1 and leaves no output file. The hint naming the
    // option goes to standard error.
    EXPECT_EQ(refused.status, 1);
    const std::vector<std::string> line = LineOf(refused, second);
    EXPECT_EQ(line[1], "failed");
    EXPECT_EQ(line[2], "");
    EXPECT_NE(refused.out.find("already published"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("--update-published"), std::string::npos) << refused.err;
    EXPECT_FALSE(Exists(OutputOf(second)));
    ASSERT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(server->Documents().front().updates, 0);

    const Outcome updated = RunJxd({"publish", "--update-published", second});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(LineOf(updated, second)[1], "published");
    ASSERT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(server->Documents().front().updates, 1);
    EXPECT_EQ(server->Documents().front().title, "second");
    EXPECT_TRUE(Exists(OutputOf(second)));
}

// A file with a GIF header, a path that does not exist and a directory named like a movie all fail
// locally. The server log shows no POST at all.
TEST_F(JxdPublishTest, WhatIsNoFlashMovieFailsBeforeAnythingIsSent)
{
    StartServer();
    const std::string picture = Movie("picture.swf", "GIF89a a picture");
    const std::string missing = folder.File("missing.swf");
    std::filesystem::create_directory(folder.File("folder.swf"));
    const std::string folderSource = folder.File("folder.swf");
    const Outcome onlyBad = RunJxd({"publish", picture, missing, folderSource});

    EXPECT_EQ(onlyBad.status, 1);
    EXPECT_EQ(onlyBad.Lines().size(), 3u) << onlyBad.out;
    for (const std::string& source : {picture, folderSource}) {
        const std::vector<std::string> line = LineOf(onlyBad, source);
        EXPECT_EQ(line[1], "failed");
        // The reason is one whole field of the line, so it is compared in full rather than
        // searched within.
        EXPECT_NE(std::find(line.begin(), line.end(), "reason=not a Flash movie"), line.end()) << source;
    }
    EXPECT_EQ(LineOf(onlyBad, missing)[1], "failed");
    EXPECT_EQ(server->Log().find("POST"), std::string::npos) << "nothing sent:\n" << server->Log();

    const std::string movie = Movie("movie.swf");
    // One bad source does not stop a good one from being published, but it still makes the run's
    // status 1.
    const Outcome mixed = RunJxd({"publish", picture, movie});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(LineOf(mixed, picture)[1], "failed");
    EXPECT_EQ(LineOf(mixed, movie)[1], "published");
    EXPECT_EQ(server->Documents().size(), 1u);
    EXPECT_FALSE(Exists(OutputOf(picture)));
}

TEST_F(JxdPublishTest, RefusedOptionsAreBadUsageAndSendNothingToPublish)
{
    // Publications 23 "Weekly" and 31 "Annual" exist. The refused-publication message must list
    // each as id, a tab, then name.
    StartServer({.publications = {{23, "Weekly", "every week", ""}, {31, "Annual", "", ""}}});
    const std::string movie = Movie("movie.swf");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> told;  // parts of standard error
    };
    const Case cases[] = {
        {{"publish", "--set", "NoSuchKey=1", movie}, {"NoSuchKey", "DocAccess", "PrintAllow"}},
        {{"publish", "--publication", "Monthly", movie}, {"Monthly", "23\tWeekly", "31\tAnnual"}},
        {{"publish", "--existing", "overwrite", movie}, {"overwrite"}},
        {{"publish", "--jobs", "0", movie}, {"--jobs"}},
        {{"publish", "--output-dir", folder.File("nowhere"), movie}, {"nowhere"}},
        {{"publish"}, {"no FILE"}},
    };
    // Every refusal is bad usage with status 2 and nothing on standard output. Standard error must
    // contain each listed part, such as the bad value and the allowed keys or choices.
    for (const Case& c : cases) {
        const Outcome run = RunJxd(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments[1] << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        for (const std::string& part : c.told)
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in:\n" << run.err;
    }
    // Other requests may appear in the log; only registration must be absent.
    EXPECT_EQ(server->Log().find("/PublishDocument"), std::string::npos);
    EXPECT_FALSE(Exists(OutputOf(movie)));

    // A known publication, by name, and --output-dir.
    std::filesystem::create_directory(folder.File("out"));
    // The publication is named rather than numbered. Its registration carries groups "31" and
    // Annual's key; Annual is the last publication given to the server. The out folder is created
    // first because a missing --output-dir is refused above.
    const Outcome run = RunJxd({"publish", "--publication", "Annual", "--output-dir", folder.File("out"), movie});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LineOf(run, movie)[2], folder.File("out/movie.jxd"));
    ASSERT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(server->Documents().front().groups, "31");
    EXPECT_EQ(server->Publications().back().key, server->Documents().front().key) << "stored as Annual's key";
}

// A local date `days` from today as YYYY-MM-DD.
std::string LocalDate(int days)
{
    // Adding days to tm_mday may overflow the month. mktime normalizes it, so 31 January plus 1
    // becomes 1 February, and strftime then prints the normalized date.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday += days;
    local.tm_hour = 12;  // clear of a daylight-saving change at midnight
    std::mktime(&local);
    // Sixteen bytes hold a four-digit "YYYY-MM-DD" plus its terminating NUL.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// --set takes exactly the values the settings pages let a user choose; any
// other is bad usage that names the key and its range, before anything is
// built or registered.
TEST_F(JxdPublishTest, SetTakesOnlyWhatTheSettingsPagesOffer)
{
    StartServer();
    const std::string movie = Movie("movie.swf");
    struct Refused {
        std::string setting;
        const char* range;  // what standard error must say of the key
    };
    // Each value lies just outside its range or is malformed. "0x3" shows hexadecimal is not read
    // as a number, today's date is refused because only dates from tomorrow count, and 2020-02-30
    // is no real date. For CustMsg, 253 'm' plus "<br>" (257 bytes as typed) is accepted below
    // while 254 is refused. The limit is therefore not measured on the raw argument length.
    const Refused refused[] = {
        {"DocAccess=3", "0 to 2"},
        {"DocAccess=-1", "0 to 2"},
        {"DocAccess=0x3", "0 to 2"},
        {"ExpiryAfter=0", "1 to 34000"},
        {"ExpiryAfter=-5", "1 to 34000"},
        {"ExpiryAfter=34001", "1 to 34000"},
        {"Validity=-7", "-1 to 34000"},
        {"Validity=-2147483648", "-1 to 34000"},
        {"Validity=34001", "-1 to 34000"},
        {"Expiry=-2", "0, -1, or a date from tomorrow"},
        {"Expiry=1", "0, -1, or a date from tomorrow"},  // 31 December 1899
        {"Expiry=" + LocalDate(0), "0, -1, or a date from tomorrow"},
        {"Expiry=2020-02-30", "0, -1, or a date from tomorrow"},
        {"Expiry=2958466", "0, -1, or a date from tomorrow"},  // 1 January 10000
        {"PrintAllow=2", "0 or 1"},
        {"ViewLimitTo=0", "1 to 34000"},
        {"SpinDSZoomFactor=9", "10 to 250"},
        {"WTextAlpha=256", "10 to 255"},
        {"WTPos=12", "0 to 11"},
        {"WImagePos=7", "0 to 6"},
        {"WBkColor=-2", "-1 (transparent) or 0 to 16777215"},
        {"WTFontColor=16777216", "0 to 16777215"},
        {"WTFontStyle=16", "0 to 15"},
        {"CustMsg=" + std::string(254, 'm') + "<br>", "up to 255 bytes"},
        {"EditViewerLogo=" + std::string(128, 'l'), "up to 127 characters"},
    };
    for (const Refused& c : refused) {
        // The key is the text before the first '='. The message must name it in "The value of KEY
        // must be" and state its range.
        const std::string key = c.setting.substr(0, c.setting.find('='));
        // The trace is cut to 40 characters because the CustMsg and EditViewerLogo settings run to
        // hundreds.
        SCOPED_TRACE(c.setting.substr(0, 40));
        const Outcome run = RunJxd({"publish", "--set", c.setting, movie});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find("The value of " + key + " must be"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.range), std::string::npos) << run.err;
    }
    // No refused setting built a document or reached registration.
    EXPECT_TRUE(server->Documents().empty());
    EXPECT_EQ(server->Log().find("/PublishDocument"), std::string::npos);
    EXPECT_FALSE(Exists(OutputOf(movie)));

    // The ends of each range are taken and reach the registration as given.
    using testsupport::RefDocument;
    // field is a pointer to the RefDocument member that a row's settings should change, so one
    // loop checks different fields.
    struct Taken {
        std::vector<std::string> settings;
        std::string RefDocument::*field;
        const char* registered;
    };
    // The rows use the ends of each range. "expiry" and "EXPIRYAFTER" show keys are matched
    // without regard to case. A far expiry date registers expireAfter "0".
    const Taken taken[] = {
        {{"DocAccess=0"}, &RefDocument::groups, "everyone"},
        {{"DocAccess=1"}, &RefDocument::groups, ""},
        {{"Expiry=-1", "ExpiryAfter=1"}, &RefDocument::expireAfter, "1"},
        {{"expiry=-1", "EXPIRYAFTER=34000"}, &RefDocument::expireAfter, "34000"},
        {{"Expiry=0", "Validity=-1"}, &RefDocument::checkat, "-1"},
        {{"Validity=0"}, &RefDocument::checkat, "0"},
        {{"Validity=34000"}, &RefDocument::checkat, "34000"},
        {{"Expiry=" + LocalDate(1), "Validity=1"}, &RefDocument::checkat, "1"},
        {{"Expiry=9999-12-31", "CustMsg=" + std::string(253, 'm') + "<br>", "EditViewerLogo=" + std::string(127, 'l')},
         &RefDocument::expireAfter,
         "0"},
    };
    for (const Taken& c : taken) {
        SCOPED_TRACE(c.settings.front());
        // "--existing replace" and "--update-published" let the same movie be published again for
        // every row. The one registration is updated each time, which is why Documents() stays at
        // one.
        std::vector<std::string> arguments{"publish", "--existing", "replace", "--update-published"};
        for (const std::string& setting : c.settings) {
            arguments.push_back("--set");
            arguments.push_back(setting);
        }
        arguments.push_back(movie);
        const Outcome run = RunJxd(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(server->Documents().size(), 1u);
        // The member pointer picks the field on the single, just-updated registration.
        EXPECT_EQ(server->Documents().front().*c.field, c.registered);
    }
}

TEST_F(JxdPublishTest, WithoutAUsableAccountOrServerTheStatusIsThree)
{
    // The movie is written before any server is started. The first run then has no account to use
    // and must exit with status 3.
    const std::string movie = Movie("movie.swf");
    // No account file at all.
    const Outcome noAccount = RunJxd({"publish", movie});
    EXPECT_EQ(noAccount.status, 3) << noAccount.err;

    // An account whose server is gone.
    StartServer();
    // After Stop the run must still exit with 3 without printing a line or writing a document.
    server->Stop();
    const Outcome gone = RunJxd({"publish", movie});
    EXPECT_EQ(gone.status, 3) << gone.err;
    EXPECT_TRUE(gone.out.empty()) << gone.out;
    EXPECT_FALSE(Exists(OutputOf(movie)));
}

TEST_F(JxdPublishTest, SideBySideEveryDocumentIsPublishedOnce)
{
    // Twenty sources over six jobs with a 20 ms server delay keep several registrations in flight
    // at once.
    StartServer({.publications = {{23, "Weekly", "", ""}}, .delayMs = 20});
    std::vector<std::string> arguments{"publish", "--jobs", "6", "--publication", "23"};
    std::vector<std::string> sources;
    for (int i = 0; i < 20; ++i)
        sources.push_back(Movie("issue" + std::to_string(i) + ".swf"));
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    const Outcome run = RunJxd(arguments);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.Lines().size(), sources.size());
    for (const std::string& source : sources)
        EXPECT_EQ(LineOf(run, source)[1], "published");
    const std::vector<testsupport::RefDocument> registered = server->Documents();
    ASSERT_EQ(registered.size(), sources.size());
    // Every registration carries the key of Weekly, the only publication, which shows the one key
    // fetched is shared by all jobs.
    for (const testsupport::RefDocument& document : registered)
        EXPECT_EQ(document.key, server->Publications().front().key) << document.title;
    // The probe of the account, then the key once for the whole run.
    EXPECT_EQ(Occurrences(server->Log(), "/GetPublicationKey"), 1u) << server->Log();
    EXPECT_EQ(Occurrences(server->Log(), "/SetPublicationKey"), 1u);
}

// SIGTERM in the middle of a run: the documents done stay, the one in
// progress is abandoned and nothing of it is left, the rest are not begun;
// each has its line and the status is 1. Then SIGKILL while a large document
// is built over an earlier one: only the earlier one is left, intact.
TEST_F(JxdPublishTest, AStoppedOrKilledRunLeavesOnlyWholeDocuments)
{
    StartServer({.delayMs = 100});
    std::vector<std::string> arguments{"publish", "--jobs", "1"};
    std::vector<std::string> sources;
    for (int i = 0; i < 30; ++i) {
        sources.push_back(Movie("film" + std::to_string(i) + ".swf"));
        arguments.push_back(sources.back());
    }
    {
        testsupport::ChildProcess jxd(jxdtest::JxdPath(), arguments);
        // Waiting for the first line means at least one document is finished before SIGTERM
        // arrives. Up to 60 seconds are allowed for it.
        ASSERT_TRUE(jxd.ReadLine(60000).has_value()) << "no first line";
        ::kill(jxd.Pid(), SIGTERM);
        // ReadAll takes what the process prints until it ends. Counting one more than its newlines
        // adds the line already read. The result must equal 30, so every source, done or not, gets
        // its line.
        std::string rest = jxd.ReadAll();
        EXPECT_EQ(jxd.Wait(), 1);
        const std::size_t lines = 1 + Occurrences(rest, "\n");
        EXPECT_EQ(lines, sources.size()) << rest;
        EXPECT_NE(rest.find("\tnot started\t"), std::string::npos) << rest;
    }
    std::size_t published = 0;
    // Exists yields a bool, counted here as 0 or 1 per source present on disk.
    for (const std::string& source : sources)
        published += Exists(OutputOf(source));
    // Registrations equal finished documents on disk, so the abandoned source left no registration
    // and no file. Fewer than all 30 shows the run really stopped early.
    EXPECT_EQ(server->Documents().size(), published);
    EXPECT_LT(published, sources.size());
    EXPECT_EQ(Names().size(), sources.size() + published) << "nothing but sources and whole documents";

    // SIGKILL mid-build.
    const std::string large = folder.File("large.swf");
    {
        // One MiB filled from i * 131 + 7 truncated to char is repeated 192 times after the
        // header. The result is a source of about 192 MiB, large enough that building it lasts
        // until the kill.
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        std::string content = "FWS\x0A";
        for (int i = 0; i < 192; ++i)
            content += block;
        WriteFile(large, content);
    }
    WriteFile(OutputOf(large), "an earlier document");
    const std::size_t before = Names().size();
    testsupport::ChildProcess jxd(jxdtest::JxdPath(), {"publish", "--existing", "replace", large});
    // The builder writes into a file without a name: wait until it is open.
    bool building = false;
    // The loop polls the child's /proc fd links up to 600 times, 10 ms apart. Linux marks an open
    // file with no name with "(deleted)". The error_code overloads keep the loop from throwing if
    // the process or one of its descriptors vanishes meanwhile. If no such file is seen, the kill
    // still happens.
    for (int i = 0; i < 600 && !building; ++i) {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(jxd.Pid()) + "/fd", error))
            building = building || std::filesystem::read_symlink(fd.path(), error).string().find("(deleted)") !=
                                       std::string::npos;
        if (!building)
            ::usleep(10000);
    }
    ::kill(jxd.Pid(), SIGKILL);
    EXPECT_EQ(jxd.Wait(), 128 + SIGKILL);
    // The earlier document is still byte for byte what was written, and no partial or temporary
    // file was added beside it.
    EXPECT_EQ(ReadFile(OutputOf(large)), "an earlier document");
    EXPECT_EQ(Names().size(), before) << "nothing new in the folder";
}

}  // namespace
