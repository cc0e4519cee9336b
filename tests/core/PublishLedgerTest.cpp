// The publish ledger on a real SQLite file: a document's row through its
// states, what History finds, the unfinished work of processes that ended
// (real child processes, forked), output claims between two processes, a
// damaged or foreign file set aside, and a ledger that cannot be had.

#include "TestSupport.h"
#include "core/publish/PublishLedger.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using core::LedgerEntry;
using core::LedgerProcess;
using core::PublishLedger;
using State = core::LedgerEntry::State;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

LedgerEntry Entry(const std::string& name, const std::string& digest = "settings-1")
{
    LedgerEntry entry;
    entry.source = "/movies/" + name + ".swf";
    entry.sourceHash = "hash-of-" + name;
    entry.settingsDigest = digest;
    entry.output = "/movies/" + name + ".jxd";
    entry.publication = "31";
    entry.title = name;
    entry.rights = "groups=31 validity=0";
    return entry;
}

// A forked child that runs `body` and ends with _exit: it opens the ledger
// itself, as another jxd process would. The two talk over pipes, one byte at
// a time, so that the parent can look at the ledger while the child lives.
class Child {
public:
    explicit Child(const std::function<void(Child&)>& body)
    {
        int down[2];
        int up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            ADD_FAILURE() << "no pipe";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            m_in = down[0];
            m_out = up[1];
            body(*this);
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        m_in = up[0];
        m_out = down[1];
    }
    ~Child()
    {
        if (m_pid > 0 && !m_ended) {
            ::close(m_out);
            m_out = -1;
            Wait();
        }
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // One byte to the other side.
    void Tell() const
    {
        const char byte = '.';
        if (::write(m_out, &byte, 1) != 1)
            ADD_FAILURE() << "the pipe is closed";
    }
    // Waits for the other side's byte (or its end).
    bool Await() const
    {
        char byte = 0;
        return ::read(m_in, &byte, 1) == 1;
    }
    // Reaps the child (it is no process any more afterwards); its exit status.
    int Wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_ended = false;
};

// A document's row goes through its states as the engine writes them, and
// History finds rows by document id, by source and by output, newest first.
TEST(PublishLedgerTest, RowsThroughTheirStatesAndHistory)
{
    const TempDir folder;
    PublishLedger ledger(folder.File("ledger.sqlite"));
    ASSERT_TRUE(ledger.Usable()) << ledger.Problem();
    EXPECT_EQ(ledger.Problem(), "");

    struct Case {
        const char* name;
        std::function<void(PublishLedger&, std::int64_t row)> steps;
        State state;
        std::int32_t documentId;
        std::string output;  // empty: as begun
        std::string failure;
        bool finished;
    };
    const std::vector<Case> cases = {
        {"begun", [](PublishLedger&, std::int64_t) {}, State::Registering, 0, "", "", false},
        {"registered", [](PublishLedger& l, std::int64_t row) { l.Registered(row, 17); }, State::Registered, 17, "",
         "", false},
        {"done",
         [](PublishLedger& l, std::int64_t row) {
             l.Registered(row, 18);
             l.Done(row, "/movies/done-1.jxd");
         },
         State::Done, 18, "/movies/done-1.jxd", "", true},
        {"refused", [](PublishLedger& l, std::int64_t row) { l.Failed(row, "The registration is refused"); },
         State::Failed, 0, "", "The registration is refused", true},
        {"registered, then not named",
         [](PublishLedger& l, std::int64_t row) {
             l.Registered(row, 19);
             l.Failed(row, "Output file is in use.");
         },
         State::Failed, 19, "", "Output file is in use.", true},
    };
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<std::int64_t> rows;
    for (const Case& test : cases) {
        const std::int64_t row = ledger.Begin(Entry(test.name));
        ASSERT_GT(row, 0) << test.name << ": " << ledger.Problem();
        test.steps(ledger, row);
        rows.push_back(row);
    }
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));

    const std::vector<LedgerEntry> all = ledger.History(0, {});
    ASSERT_EQ(all.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& test = cases[n];
        SCOPED_TRACE(test.name);
        // Newest first.
        const LedgerEntry& entry = all[cases.size() - 1 - n];
        const LedgerEntry begun = Entry(test.name);
        EXPECT_EQ(entry.row, rows[n]);
        EXPECT_EQ(entry.state, test.state);
        EXPECT_EQ(entry.documentId, test.documentId);
        EXPECT_EQ(entry.output, test.output.empty() ? begun.output : test.output);
        EXPECT_EQ(entry.failure, test.failure);
        EXPECT_EQ(entry.source, begun.source);
        EXPECT_EQ(entry.sourceHash, begun.sourceHash);
        EXPECT_EQ(entry.settingsDigest, begun.settingsDigest);
        EXPECT_EQ(entry.publication, "31");
        EXPECT_EQ(entry.title, test.name);
        EXPECT_EQ(entry.rights, begun.rights);
        EXPECT_GE(entry.started, before);
        EXPECT_LE(entry.started, after);
        EXPECT_EQ(entry.finished != 0, test.finished);
        EXPECT_EQ(entry.process, LedgerProcess::Self());
    }

    const auto titles = [&](std::int32_t id, const std::vector<std::string>& paths) {
        std::vector<std::string> found;
        for (const LedgerEntry& entry : ledger.History(id, paths))
            found.push_back(entry.title);
        return found;
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles(18, {}), Titles{"done"});
    EXPECT_EQ(titles(19, {}), Titles{"registered, then not named"});
    EXPECT_EQ(titles(404, {}), Titles{});
    EXPECT_EQ(titles(0, {"/movies/refused.swf"}), Titles{"refused"});
    // The output the document was named with, not the one it was begun with.
    EXPECT_EQ(titles(0, {"/movies/done-1.jxd"}), Titles{"done"});
    EXPECT_EQ(titles(0, {"/movies/done.jxd"}), Titles{});
    EXPECT_EQ(titles(17, {"/movies/begun.jxd", "/movies/nothing.swf"}), (Titles{"registered", "begun"}));
    EXPECT_EQ(titles(0, {"/movies"}), Titles{});
    // More files than one statement takes values (SQLite's limit is 32766,
    // raised to 250000 in some builds).
    std::vector<std::string> many;
    for (int i = 0; i < 300000; ++i)
        many.push_back("/elsewhere/film" + std::to_string(i) + ".swf");
    many.push_back("/movies/refused.swf");
    EXPECT_EQ(titles(0, many), Titles{"refused"});
    EXPECT_EQ(ledger.Problem(), "");

    // Row by row, as long as wanted.
    Titles seen;
    ledger.EachInHistory(0, {}, [&](const LedgerEntry& entry) {
        seen.push_back(entry.title);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (Titles{"registered, then not named", "refused"}));
}

// A row left unfinished (registering or registered) is the rerun's to finish
// when its process is this one or has ended, never while another process
// that wrote it is still running; a row done or failed never is.
TEST(PublishLedgerTest, UnfinishedRowsOfProcessesThatEnded)
{
    const TempDir folder;
    const std::string path = folder.File("ledger.sqlite");
    // Killed mid-run: one row registering, one registered, one done.
    {
        Child killed([&](Child&) {
            PublishLedger ledger(path);
            ledger.Begin(Entry("sent"));
            ledger.Registered(ledger.Begin(Entry("numbered")), 21);
            const std::int64_t done = ledger.Begin(Entry("named"));
            ledger.Registered(done, 22);
            ledger.Done(done, "/movies/named.jxd");
            ledger.Failed(ledger.Begin(Entry("refused")), "refused");
            ::_exit(0);  // no orderly close, as after a kill
        });
        EXPECT_EQ(killed.Wait(), 0);
    }
    // Still running: its row is its own business.
    Child running([&](Child& self) {
        PublishLedger ledger(path);
        ledger.Registered(ledger.Begin(Entry("busy")), 23);
        self.Tell();
        self.Await();
    });
    ASSERT_TRUE(running.Await());

    PublishLedger ledger(path);
    ASSERT_TRUE(ledger.Usable()) << ledger.Problem();
    ledger.Begin(Entry("mine"));

    struct Case {
        const char* name;
        std::string digest;
        std::optional<State> found;
        std::int32_t documentId;
        std::int32_t newestRegistered;  // the id of the newest numbered row, whoever wrote it; 0: none
    };
    const std::vector<Case> cases = {
        {"sent", "settings-1", State::Registering, 0, 0},
        {"numbered", "settings-1", State::Registered, 21, 21},
        {"numbered", "settings-2", std::nullopt, 0, 0},  // other settings: another document
        {"named", "settings-1", std::nullopt, 0, 22},
        {"refused", "settings-1", std::nullopt, 0, 0},
        {"busy", "settings-1", std::nullopt, 0, 23},
        {"mine", "settings-1", State::Registering, 0, 0},
        {"never", "settings-1", std::nullopt, 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " " + test.digest);
        const LedgerEntry wanted = Entry(test.name);
        const std::optional<LedgerEntry> bySource = ledger.Unfinished(wanted.source, test.digest);
        const std::optional<LedgerEntry> byHash = ledger.UnfinishedByHash(wanted.sourceHash, test.digest);
        ASSERT_EQ(bySource.has_value(), test.found.has_value());
        ASSERT_EQ(byHash.has_value(), test.found.has_value());
        const std::optional<LedgerEntry> numbered = ledger.NewestRegistered(wanted.sourceHash, test.digest);
        EXPECT_EQ(numbered ? numbered->documentId : 0, test.newestRegistered);
        if (!test.found)
            continue;
        EXPECT_EQ(bySource->row, byHash->row);
        EXPECT_EQ(bySource->state, *test.found);
        EXPECT_EQ(bySource->documentId, test.documentId);
        EXPECT_EQ(bySource->title, test.name);
        EXPECT_EQ(bySource->process == LedgerProcess::Self(), std::string(test.name) == "mine");
    }

    // Once the running process has ended, its row is left behind too.
    running.Tell();
    EXPECT_EQ(running.Wait(), 0);
    const std::optional<LedgerEntry> busy = ledger.Unfinished(Entry("busy").source, "settings-1");
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->documentId, 23);
    EXPECT_TRUE(ledger.UnfinishedByHash(Entry("busy").sourceHash, "settings-1").has_value());
    EXPECT_FALSE(busy->process.MayBeRunning());
    EXPECT_TRUE(LedgerProcess::Self().MayBeRunning());
}

// An output claimed by a running process is refused to another, also by a
// name that differs only in letter case where the folder folds case; given up
// or left by a process that ended, it is granted.
TEST(PublishLedgerTest, OutputClaimsBetweenTwoProcesses)
{
    const TempDir folder;
    const std::string path = folder.File("ledger.sqlite");
    Child holder([&](Child& self) {
        PublishLedger ledger(path);
        const bool claimed = ledger.ClaimOutput("/out/Intro.jxd", true) && ledger.ClaimOutput("/out/b.jxd", false) &&
                             ledger.ClaimOutput("/out/kept.jxd", false);
        self.Tell();
        self.Await();
        ledger.ReleaseOutput("/out/b.jxd", false);
        self.Tell();
        self.Await();
        ::_exit(claimed ? 0 : 1);  // /out/Intro.jxd and /out/kept.jxd are never given up
    });
    ASSERT_TRUE(holder.Await());

    PublishLedger ledger(path);
    ASSERT_TRUE(ledger.Usable()) << ledger.Problem();
    struct Case {
        std::string output;
        bool foldsCase;
        bool whileHeld;
        bool afterRelease;
        bool afterExit;
    };
    const std::vector<Case> cases = {
        {"/out/Intro.jxd", true, false, false, true},
        {"/out/intro.JXD", true, false, false, true},  // one name where case folds
        {"/out/b.jxd", false, false, true, true},
        {"/out/kept.jxd", false, false, false, true},
        {"/out/free.jxd", false, true, true, true},
    };
    const auto claimAll = [&](bool Case::*expected, const char* when) {
        for (const Case& test : cases) {
            EXPECT_EQ(ledger.ClaimOutput(test.output, test.foldsCase), test.*expected) << when << ": " << test.output;
            // A claim this process holds is its own: asked again, granted again.
            if (test.*expected) {
                EXPECT_TRUE(ledger.ClaimOutput(test.output, test.foldsCase));
            }
            ledger.ReleaseOutput(test.output, test.foldsCase);
        }
    };
    claimAll(&Case::whileHeld, "while held");
    // Where the folder does not fold case, "intro.JXD" is a name of its own.
    EXPECT_TRUE(ledger.ClaimOutput("/out/intro.JXD", false));
    ledger.ReleaseOutput("/out/intro.JXD", false);
    holder.Tell();
    ASSERT_TRUE(holder.Await());
    claimAll(&Case::afterRelease, "after one was given up");
    holder.Tell();
    EXPECT_EQ(holder.Wait(), 0);
    claimAll(&Case::afterExit, "after the holder ended");
}

sqlite3* OpenDatabase(const std::string& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    return db;
}

void Execute(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
}

// What is at the ledger's path but no ledger of ours is set aside, with the
// publisher told, and a new ledger begins; looked up only, it stays.
TEST(PublishLedgerTest, ADamagedOrForeignFileIsSetAside)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    const std::vector<Case> cases = {
        {"garbage bytes",
         [](const std::string& path) {
             std::string bytes;
             for (int i = 0; i < 8192; ++i)
                 bytes += static_cast<char>((i * 7919 + 13) % 251);
             WriteFile(path, bytes);
         }},
        {"a database of something else",
         [](const std::string& path) {
             sqlite3* db = OpenDatabase(path);
             Execute(db, "CREATE TABLE movies (name TEXT); INSERT INTO movies VALUES ('intro');");
             sqlite3_close(db);
         }},
        {"a ledger whose pages were overwritten",
         [](const std::string& path) {
             {
                 PublishLedger ledger(path);
                 for (int i = 0; i < 200; ++i)
                     ledger.Begin(Entry("film" + std::to_string(i)));
             }
             std::string bytes = ReadFile(path);
             ASSERT_GT(bytes.size(), 3u * 4096u);
             for (std::size_t i = 4096; i < 3 * 4096; ++i)
                 bytes[i] = static_cast<char>(0xA5);
             WriteFile(path, bytes);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TempDir folder;
        const std::string path = folder.File("ledger.sqlite");
        test.make(path);
        const std::string original = ReadFile(path);

        // Looked up: left where it is, and said so.
        {
            PublishLedger reader(path, PublishLedger::Mode::Read);
            EXPECT_FALSE(reader.Usable());
            EXPECT_NE(reader.Problem().find("is damaged"), std::string::npos) << reader.Problem();
            EXPECT_TRUE(reader.History(0, {}).empty());
        }
        EXPECT_TRUE(ReadFile(path) == original) << "changed";
        EXPECT_EQ(testsupport::CountEntries(folder.Path(), "ledger.sqlite.damaged-"), 0u);

        // Written to: set aside whole, and a new ledger works.
        PublishLedger ledger(path);
        ASSERT_TRUE(ledger.Usable()) << ledger.Problem();
        EXPECT_NE(ledger.Problem().find("was damaged: it was set aside as " + path + ".damaged-"), std::string::npos)
            << ledger.Problem();
        EXPECT_EQ(ledger.Problem().find('\n'), std::string::npos) << "one line";
        ASSERT_EQ(testsupport::CountEntries(folder.Path(), "ledger.sqlite.damaged-"), 1u);
        const std::string aside = ledger.Problem().substr(ledger.Problem().find(path + ".damaged-")).substr(
            0, path.size() + std::string(".damaged-YYYYmmdd-HHMMSS").size());
        EXPECT_TRUE(ReadFile(aside) == original) << "set aside as it was found";
        EXPECT_TRUE(ledger.History(0, {}).empty());
        const std::int64_t row = ledger.Begin(Entry("fresh"));
        EXPECT_GT(row, 0);
        ledger.Registered(row, 5);
        ASSERT_EQ(ledger.History(5, {}).size(), 1u);
        EXPECT_TRUE(ledger.ClaimOutput("/out/fresh.jxd", false));
    }
}

// No ledger can be had: every call does nothing and finds nothing, a claim
// is granted (only the run's own names count then), and nothing throws.
TEST(PublishLedgerTest, AnUnusablePathCostsNothingButTheLedger)
{
    const TempDir folder;
    WriteFile(folder.File("plain-file"), "not a folder");
    ASSERT_EQ(::mkdir(folder.File("a-folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"its folder is a file", folder.File("plain-file/ledger.sqlite")},
        {"its folder's folder is a file", folder.File("plain-file/state/ledger.sqlite")},
        {"it is a folder", folder.File("a-folder")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (const PublishLedger::Mode mode : {PublishLedger::Mode::Write, PublishLedger::Mode::Read}) {
            PublishLedger ledger(test.path, mode);
            EXPECT_FALSE(ledger.Usable());
            EXPECT_FALSE(ledger.Problem().empty());
            EXPECT_EQ(ledger.Problem().find('\n'), std::string::npos) << ledger.Problem();
            const std::int64_t row = ledger.Begin(Entry("lost"));
            EXPECT_EQ(row, 0);
            ledger.Registered(row, 3);
            ledger.Done(row, "/movies/lost.jxd");
            ledger.Failed(row, "lost");
            ledger.Registered(1, 3);
            EXPECT_FALSE(ledger.Unfinished(Entry("lost").source, "settings-1").has_value());
            EXPECT_FALSE(ledger.UnfinishedByHash(Entry("lost").sourceHash, "settings-1").has_value());
            EXPECT_TRUE(ledger.History(0, {}).empty());
            EXPECT_TRUE(ledger.ClaimOutput("/out/lost.jxd", true));
            ledger.ReleaseOutput("/out/lost.jxd", true);
        }
    }
    EXPECT_EQ(ReadFile(folder.File("plain-file")), "not a folder");
}

// The ledger is kept in the state folder; looking it up where there is none
// makes neither the file nor its folder.
TEST(PublishLedgerTest, LookingUpAMissingLedgerMakesNothing)
{
    const TempDir state;
    const testsupport::ScopedVariable home("XDG_STATE_HOME", state.Path());
    const std::string path = PublishLedger::DefaultPath();
    EXPECT_EQ(path.rfind(state.Path() + "/", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "publish-ledger.sqlite");
    {
        PublishLedger reader(path, PublishLedger::Mode::Read);
        EXPECT_FALSE(reader.Usable());
        EXPECT_EQ(reader.Problem(), "") << "no ledger yet is no problem";
        EXPECT_TRUE(reader.History(0, {}).empty());
    }
    EXPECT_EQ(testsupport::CountEntries(state.Path(), ""), 0u) << "nothing made";

    // An empty file (a writer's, a moment before it laid the ledger out) is
    // no ledger yet either.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, "");
    {
        PublishLedger reader(path, PublishLedger::Mode::Read);
        EXPECT_FALSE(reader.Usable());
        EXPECT_EQ(reader.Problem(), "");
    }
    EXPECT_EQ(ReadFile(path), "");

    // Beside a writer, a reader sees what the writer wrote meanwhile.
    {
        PublishLedger writer(path);
        ASSERT_TRUE(writer.Usable()) << writer.Problem();
        PublishLedger reader(path, PublishLedger::Mode::Read);
        EXPECT_TRUE(reader.Usable()) << reader.Problem();
        EXPECT_TRUE(reader.History(0, {}).empty());
        writer.Registered(writer.Begin(Entry("first")), 9);
        ASSERT_EQ(reader.History(9, {}).size(), 1u);
        EXPECT_EQ(reader.Begin(Entry("second")), 0) << "a reader writes nothing";
    }
    PublishLedger reader(path, PublishLedger::Mode::Read);
    EXPECT_TRUE(reader.Usable()) << reader.Problem();
    EXPECT_EQ(reader.History(0, {}).size(), 1u);
}

}  // namespace
