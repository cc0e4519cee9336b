// "jxd watch" run for real against the reference server: files moved or
// slowly copied into in/, names it must leave alone, failures with their
// reasons, two watchers over one folder, kills at random moments and a
// server that goes away for a while.

#include "ChildProcess.h"
#include "JxdTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using jxdtest::JxdPath;
using jxdtest::Occurrences;
using jxdtest::Outcome;
using jxdtest::RunJxd;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

class JxdWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::UseFreshDataFolder();
        server = std::make_unique<testsupport::RefServer>(testsupport::RefServer::Options{.delayMs = 5});
        fs::create_directories(Sub("in"));
    }

    std::string Sub(const std::string& name) const { return folder.File("watched/" + name); }

    // A movie of its own bytes written outside the folder, ready to be moved in.
    std::string Staged(const std::string& name, std::size_t size = 0)
    {
        const std::string path = stage.File(name);
        fs::create_directories(fs::path(path).parent_path());
        std::string bytes = "FWS\x0A the movie " + name;
        if (bytes.size() < size)
            bytes.resize(size, 'm');
        WriteFile(path, bytes);
        return path;
    }
    // Moves a staged movie into in/.
    void Drop(const std::string& name, std::size_t size = 0)
    {
        const std::string staged = Staged(name, size);
        fs::create_directories(fs::path(Sub("in/" + name)).parent_path());
        fs::rename(staged, Sub("in/" + name));
    }

    std::unique_ptr<testsupport::ChildProcess> Watch(std::vector<std::string> options = {})
    {
        std::vector<std::string> arguments{"watch", "--json"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(Sub(""));
        return std::make_unique<testsupport::ChildProcess>(JxdPath(), arguments, stage.File("stderr"));
    }

    // The files under a sub-folder, relative to it.
    std::set<std::string> FilesIn(const std::string& sub) const
    {
        std::set<std::string> found;
        if (!fs::exists(Sub(sub)))
            return found;
        for (const auto& entry : fs::recursive_directory_iterator(Sub(sub)))
            if (entry.is_regular_file())
                found.insert(fs::relative(entry.path(), Sub(sub)).string());
        return found;
    }

    // Waits up to `seconds` for `done` to hold.
    static bool WaitFor(const std::function<bool()>& done, int seconds = 60)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void ExpectAllVerify() const
    {
        std::vector<std::string> arguments{"verify"};
        for (const std::string& document : FilesIn("out"))
            arguments.push_back(Sub("out/" + document));
        const Outcome verify = RunJxd(arguments);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }

    testsupport::TempDir folder;
    testsupport::TempDir stage;
    std::unique_ptr<testsupport::RefServer> server;
};

// A movie moved in is published at once; one written in pieces over three
// seconds is published once, whole, after it settled. Hidden and in-progress
// names, other names and folders stay in in/ untouched. A stop signal ends
// the watcher with status 0 and leaves no working folder behind.
TEST_F(JxdWatchTest, MovedAndSlowlyWrittenMoviesArePublishedOnceWhole)
{
    for (const char* name : {".hidden.swf", "~lock.swf", "upload.swf.part", "copy.swf.crdownload", "edit.swf.tmp",
                             "backup.swf~", "notes.txt"})
        WriteFile(Sub(std::string("in/") + name), "FWS\x0A left alone");
    fs::create_directories(Sub("in/folder"));
    WriteFile(Sub("in/folder/inside.swf"), "FWS\x0A not descended into");

    auto watcher = Watch({"--settle", "1000"});
    Drop("moved.swf");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Sub("done/moved.swf")); })) << ReadFile(stage.File("stderr"));
    EXPECT_TRUE(fs::exists(Sub("out/moved.jxd")));

    std::string whole;
    {
        std::ofstream out(Sub("in/slow.swf"), std::ios::binary);
        for (int piece = 0; piece < 6; ++piece) {
            const std::string part = (piece == 0 ? "FWS\x0A" : "") + std::string(20000, static_cast<char>('a' + piece));
            whole += part;
            out << part << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_FALSE(fs::exists(Sub("done/slow.swf"))) << "taken while still being written";
        }
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Sub("done/slow.swf")); })) << ReadFile(stage.File("stderr"));
    EXPECT_EQ(ReadFile(Sub("done/slow.swf")), whole);
    EXPECT_EQ(server->Documents().size(), 2u);
    ExpectAllVerify();

    EXPECT_EQ(watcher->Stop(), 0);
    const std::string lines = watcher->ReadAll();
    EXPECT_EQ(Occurrences(lines, "\"published\""), 2u) << lines;
    EXPECT_EQ(FilesIn("in"), (std::set<std::string>{".hidden.swf", "~lock.swf", "upload.swf.part",
                                                     "copy.swf.crdownload", "edit.swf.tmp", "backup.swf~",
                                                     "notes.txt", "folder/inside.swf"}));
    EXPECT_TRUE(FilesIn(".work").empty()) << *FilesIn(".work").begin();
}

// What cannot be published goes to failed/ with the status and the reason of
// its line beside it; names taken in done/ and failed/ are never replaced.
// --once ends with the statuses of jxd publish.
TEST_F(JxdWatchTest, FailuresGoToFailedWithTheirReasons)
{
    fs::create_directories(Sub("done"));
    fs::create_directories(Sub("failed"));
    WriteFile(Sub("done/film.swf"), "an earlier film of that name");
    WriteFile(Sub("failed/notflash.swf"), "an earlier failure");
    WriteFile(Sub("failed/notflash.swf.reason"), "its reason");
    Drop("film.swf");
    WriteFile(Sub("in/notflash.swf"), "GIF89a");
    const Outcome first = RunJxd({"watch", "--once", "--settle", "300", Sub("")});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_EQ(ReadFile(Sub("done/film.swf")), "an earlier film of that name");
    EXPECT_TRUE(fs::exists(Sub("done/film-1.swf")));
    EXPECT_TRUE(fs::exists(Sub("out/film.jxd")));
    EXPECT_EQ(ReadFile(Sub("failed/notflash.swf.reason")), "its reason");
    EXPECT_EQ(ReadFile(Sub("failed/notflash-1.swf")), "GIF89a");
    EXPECT_EQ(ReadFile(Sub("failed/notflash-1.swf.reason")).rfind("failed\t", 0), 0u);
    EXPECT_NE(ReadFile(Sub("failed/notflash-1.swf.reason")).find("Flash"), std::string::npos)
        << ReadFile(Sub("failed/notflash-1.swf.reason"));

    // The same name again: its document exists, so it is skipped (as the
    // options say, so not a failure of the run), and the source is kept in
    // failed/ all the same, since it was not published.
    Drop("film.swf");
    const Outcome skipped = RunJxd({"watch", "--once", "--settle", "300", Sub("")});
    EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
    EXPECT_EQ(ReadFile(Sub("failed/film.swf.reason")), "skipped\tthe output exists\n");

    // The same bytes under a free name: the server has them already.
    fs::copy_file(Sub("done/film-1.swf"), Sub("in/film.swf"));
    const Outcome again = RunJxd({"watch", "--once", "--settle", "300", "--existing", "rename", Sub("")});
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(ReadFile(Sub("failed/film-1.swf.reason")).find("already published"), std::string::npos)
        << ReadFile(Sub("failed/film-1.swf.reason"));
    EXPECT_EQ(server->Documents().size(), 1u);
    EXPECT_EQ(FilesIn("out"), std::set<std::string>{"film.jxd"});

    const Outcome nothing = RunJxd({"watch", "--once", "--settle", "300", Sub("")});
    EXPECT_EQ(nothing.status, 0) << nothing.out << nothing.err;
    EXPECT_EQ(RunJxd({"watch", "--once", folder.File("missing")}).status, 2);
    EXPECT_TRUE(FilesIn("in").empty());
}

// A single pass waits for a file still being written, and publishes it whole.
TEST_F(JxdWatchTest, OnceWaitsForAFileStillBeingWritten)
{
    std::string whole;
    std::thread writer([&] {
        std::ofstream out(Sub("in/slow.swf"), std::ios::binary);
        for (int piece = 0; piece < 5; ++piece) {
            const std::string part = (piece == 0 ? "FWS\x0A" : "") + std::string(30000, static_cast<char>('a' + piece));
            whole += part;
            out << part << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Outcome run = RunJxd({"watch", "--once", "--settle", "700", Sub("")});
    writer.join();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(Sub("done/slow.swf")), whole);
    EXPECT_EQ(server->Documents().size(), 1u);
}

// With --recursive the folders in in/ are taken too, and kept apart under
// out/, done/ and failed/, so sources of one name in two folders meet nowhere.
TEST_F(JxdWatchTest, RecursiveKeepsFoldersApart)
{
    Drop("spring/intro.swf");
    Drop("autumn/intro.swf");
    WriteFile(Sub("in/autumn/poster.swf"), "GIF89a");
    const Outcome run = RunJxd({"watch", "--once", "--settle", "300", "--recursive", Sub("")});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(FilesIn("out"), (std::set<std::string>{"autumn/intro.jxd", "spring/intro.jxd"})) << run.out;
    EXPECT_EQ(FilesIn("done"), (std::set<std::string>{"autumn/intro.swf", "spring/intro.swf"}));
    EXPECT_EQ(FilesIn("failed"), (std::set<std::string>{"autumn/poster.swf", "autumn/poster.swf.reason"}));
    EXPECT_TRUE(FilesIn("in").empty());
    ExpectAllVerify();
}

// Two watchers over one folder publish each of 200 files exactly once.
TEST_F(JxdWatchTest, TwoWatchersPublishEachFileOnce)
{
    auto first = Watch();
    auto second = Watch();
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        Drop("film" + std::to_string(i) + ".swf");
    ASSERT_TRUE(WaitFor([&] { return FilesIn("done").size() == static_cast<std::size_t>(kFiles); }, 180))
        << FilesIn("done").size() << ReadFile(stage.File("stderr"));
    EXPECT_EQ(first->Stop(), 0);
    EXPECT_EQ(second->Stop(), 0);
    const std::string lines = first->ReadAll() + second->ReadAll();
    EXPECT_EQ(Occurrences(lines, "\"published\""), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(server->Documents().size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(FilesIn("out").size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(FilesIn("failed").empty());
    EXPECT_TRUE(FilesIn("in").empty());
}

// Killed at random moments and started again each time, the watchers end
// with every source in done/, one registration and one document per source,
// and every document verifying.
TEST_F(JxdWatchTest, KillsAtRandomMomentsLoseNothing)
{
    server = std::make_unique<testsupport::RefServer>(testsupport::RefServer::Options{.answerDelayMs = 40});
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i)
        Drop("film" + std::to_string(i) + ".swf");
    std::mt19937 random(20261213);
    for (int round = 0; round < 12 && FilesIn("done").size() < kFiles; ++round) {
        auto watcher = Watch({"--jobs", "3"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
        ::kill(watcher->Pid(), SIGKILL);
        EXPECT_EQ(watcher->Wait(), 128 + SIGKILL);
    }
    const Outcome last = RunJxd({"watch", "--once", "--settle", "300", Sub("")});
    EXPECT_EQ(last.status, 0) << last.out << last.err;

    EXPECT_EQ(FilesIn("done").size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(FilesIn("failed").empty()) << *FilesIn("failed").begin() << " "
                                           << ReadFile(Sub("failed/" + *FilesIn("failed").begin()));
    EXPECT_TRUE(FilesIn("in").empty());
    EXPECT_TRUE(FilesIn(".work").empty());
    EXPECT_EQ(server->Documents().size(), static_cast<std::size_t>(kFiles)) << "one registration per source";
    for (const testsupport::RefDocument& document : server->Documents())
        EXPECT_EQ(document.updates, 0) << document.title;
    EXPECT_EQ(FilesIn("out").size(), static_cast<std::size_t>(kFiles)) << "one document per source";
    ExpectAllVerify();
}

// The server stops for 20 seconds while movies arrive: the watcher waits for
// it, nothing goes to failed/, and every movie is published once.
TEST_F(JxdWatchTest, AServerAwayFor20SecondsMovesNothingToFailed)
{
    auto watcher = Watch({"--jobs", "2"});
    for (int i = 0; i < 10; ++i)
        Drop("before" + std::to_string(i) + ".swf");
    ASSERT_TRUE(WaitFor([&] { return !FilesIn("done").empty(); }));
    server->Stop();
    for (int i = 0; i < 10; ++i)
        Drop("during" + std::to_string(i) + ".swf");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    EXPECT_TRUE(FilesIn("failed").empty());
    server->StartAgain();
    ASSERT_TRUE(WaitFor([&] { return FilesIn("done").size() == 20; }, 120)) << ReadFile(stage.File("stderr"));
    EXPECT_EQ(watcher->Stop(), 0);
    EXPECT_TRUE(FilesIn("failed").empty());
    EXPECT_EQ(server->Documents().size(), 20u);
    EXPECT_EQ(FilesIn("out").size(), 20u);
}

// As a systemd service (Type=notify) the watcher says when it is ready and
// when it is stopping, on the socket systemd names.
TEST_F(JxdWatchTest, TellsSystemdWhenReadyAndWhenStopping)
{
    const std::string path = stage.File("notify");
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto next = [sock]() {
        pollfd fd{sock, POLLIN, 0};
        if (::poll(&fd, 1, 30000) != 1)
            return std::string("(nothing)");
        char buffer[512];
        const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string("(error)");
    };
    std::unique_ptr<testsupport::ChildProcess> watcher;
    {
        const testsupport::ScopedVariable notify("NOTIFY_SOCKET", path);
        watcher = Watch();
    }
    EXPECT_NE(next().find("READY=1"), std::string::npos);
    Drop("film.swf");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Sub("done/film.swf")); })) << ReadFile(stage.File("stderr"));
    ::kill(watcher->Pid(), SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1");
    EXPECT_EQ(watcher->Wait(), 0);
    ::close(sock);
}

}  // namespace
