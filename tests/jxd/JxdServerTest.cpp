// The commands of the jxd program that talk to the server, against the
// reference server: verify, upgrade and publications, their statuses and
// exit statuses, a missing account, a refused account, a server that does
// not answer, and a stop signal in the middle of a run.

#include "ChildProcess.h"
#include "JxdTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"

#include "platform/Paths.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace jxdtest {
namespace {

class JxdServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        refServer = std::make_unique<testsupport::RefServer>(Options());
        client = std::make_unique<server::OrvanServer>();
        ASSERT_TRUE(client->HasAccount());
    }

    virtual testsupport::RefServer::Options Options() { return {}; }

    // Registers a document hash under a key; gives the document id.
    std::int32_t Register(const std::string& hash, const kvq::DocumentKey& key)
    {
        client->docHash = hash;
        client->docKey = kvqtest::KeyText(key);
        client->docTitle = hash;
        EXPECT_TRUE(client->PublishDocument()) << client->ResponseText();
        return client->DocumentId();
    }

    std::int64_t IdOf(const std::string& hash) const
    {
        for (const testsupport::RefDocument& document : refServer->Documents())
            if (document.hash == hash)
                return document.id;
        ADD_FAILURE() << "the server has no document " << hash;
        return 0;
    }

    // A document written into the test's folder, registered under `key`
    // unless that is null.
    std::string Document(const std::string& name, const std::string& content, const kvq::DocumentKey* key = &kKey,
                         std::int32_t version = kvq::kCurrentVersion)
    {
        const std::string path = folder.File(name);
        if (key)
            Register("hash-" + name, *key);
        WriteDocument(path, SampleDocument("hash-" + name, content, version));
        return path;
    }

    testsupport::TempDir folder;
    std::unique_ptr<testsupport::RefServer> refServer;
    std::unique_ptr<server::OrvanServer> client;
};

// Flips one byte of a file.
void Flip(const std::string& path, std::size_t fromEnd)
{
    std::string bytes = testsupport::ReadFile(path);
    bytes[bytes.size() - fromEnd] ^= 0x01;
    testsupport::WriteFile(path, bytes);
}

TEST_F(JxdServerTest, VerifyTellsEachDocumentsStatus)
{
    const std::string content(4000, 'v');  // 16 records
    const std::string good = Document("good.jxd", content);
    const std::string unknown = Document("unknown.jxd", content, nullptr);
    const std::string otherKey = Document("other-key.jxd", content, &kOtherKey);
    const std::string changed = Document("changed.jxd", content);
    Flip(changed, 600);  // inside a late content record
    const std::string truncated = Document("truncated.jxd", content);
    testsupport::WriteFile(truncated, testsupport::ReadFile(truncated).substr(0, testsupport::ReadFile(truncated).size() - 40));
    const std::string flash = folder.File("movie.swf");
    testsupport::WriteFile(flash, "FWS not protected");

    const Outcome run = RunJxd({"verify", "--json", good, unknown, otherKey, changed, truncated, flash});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), 6u) << run.out << run.err;
    const char* const expected[] = {"ok",      "not registered", "key does not open it",
                                    "damaged", "damaged",        "not a protected document"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json line = ParseJson(lines[i]);
        EXPECT_EQ(line["status"].text, expected[i]) << lines[i];
        EXPECT_EQ(line["ok"].flag, i == 0) << lines[i];
    }
    const Json first = ParseJson(lines[0]);
    EXPECT_EQ(first["source"].text, good);
    EXPECT_EQ(first["hash"].text, "hash-good.jxd");
    EXPECT_GT(first["registered_id"].Number(), 0);

    // Only good documents: status 0, and the text form.
    const Outcome allGood = RunJxd({"verify", good});
    EXPECT_EQ(allGood.status, 0) << allGood.err;
    EXPECT_EQ(allGood.Lines().size(), 1u);
    EXPECT_EQ(Fields(allGood.out)[1], "ok");
}

// The settings record comes first and opens under the right key, so a
// record that fails after it was changed; only a failing settings record
// leaves the key in doubt.
TEST_F(JxdServerTest, VerifyCallsAChangedRecordAfterTheSettingsDamage)
{
    const std::string content(4000, 'v');  // 16 records
    const kvqtest::TestDocument sample = SampleDocument("h", content);
    const std::size_t settingsAt = kvq::kPlainHeaderFixedSize + sample.rightsSummary.size() + kvq::kInfoRecordSize;
    // The first content record: past the settings and the image streams.
    std::size_t contentAt = settingsAt;
    {
        const std::string path = folder.File("layout.jxd");
        WriteDocument(path, sample);
        const std::string bytes = testsupport::ReadFile(path);
        kvq::RecordHeader header;
        while (contentAt + kvq::kRecordHeaderSize <= bytes.size() &&
               kvq::DecodeRecordHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()) + contentAt, header) &&
               header.kind != kvq::RecordKind::Content)
            contentAt += kvq::kRecordOverhead + header.length;
        ASSERT_EQ(header.kind, kvq::RecordKind::Content);
        ASSERT_EQ(header.length, kvq::kMinChunkSize);
    }
    struct Case {
        const char* name;
        std::size_t offset;
        const char* status;
    };
    const Case cases[] = {
        {"first content record", contentAt + 8 + 100, "damaged"},
        {"first content record's tag", contentAt + kvq::kRecordHeaderSize + kvq::kMinChunkSize, "damaged"},
        {"last content record", contentAt + kvq::StreamFileSize(content.size(), kvq::kMinChunkSize) - 20, "damaged"},
        {"settings record", settingsAt + 8 + 700, "key does not open it"},
    };
    std::vector<std::string> arguments{"verify", "--json"};
    for (const Case& c : cases) {
        const std::string path = Document(std::string(c.name) + ".jxd", content);
        std::string bytes = testsupport::ReadFile(path);
        ASSERT_LT(c.offset, bytes.size());
        bytes[c.offset] ^= 0x01;
        testsupport::WriteFile(path, bytes);
        arguments.push_back(path);
    }
    const Outcome run = RunJxd(arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), std::size(cases)) << run.out << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(ParseJson(lines[i])["status"].text, cases[i].status) << cases[i].name;

    // The same document under another key is still the key's fault.
    const std::string other = Document("other.jxd", content, &kOtherKey);
    EXPECT_EQ(ParseJson(RunJxd({"verify", "--json", other}).out)["status"].text, "key does not open it");
}

TEST_F(JxdServerTest, UpgradeRebuildsOlderDocumentsAndLeavesCurrentOnes)
{
    const std::string old = Document("old.kvq", "old content", &kKey, 12);
    const std::string plain = Document("plain.kvq", "more old content", &kKey, 11);
    const std::string current = Document("current.kvq", "new content");
    const std::string current_before = testsupport::ReadFile(current);

    const Outcome run = RunJxd({"upgrade", "--json", folder.File("*.kvq")});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, Json> bySource;
    for (const std::string& line : run.Lines()) {
        Json json = ParseJson(line);
        bySource[json["source"].text] = json;
    }
    ASSERT_EQ(bySource.size(), 3u) << run.out;
    EXPECT_EQ(bySource[old]["status"].text, "upgraded");
    EXPECT_EQ(bySource[old]["output"].text, old);
    EXPECT_EQ(bySource[old]["format_version"].Number(), 14);
    EXPECT_GT(bySource[old]["document_id"].Number(), 0);
    EXPECT_EQ(bySource[current]["status"].text, "up to date");
    EXPECT_EQ(bySource[current]["output"].type, Json::Type::Null);
    EXPECT_EQ(testsupport::ReadFile(current), current_before);
    EXPECT_TRUE(testsupport::Exists(old + ".bak"));
    EXPECT_TRUE(testsupport::Exists(plain + ".bak"));

    // The upgraded document opens with its key again.
    const Outcome verify = RunJxd({"verify", old, plain});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    // Without a backup; a document whose key the server does not have fails.
    const std::string again = Document("again.kvq", "content", &kKey, 13);
    const std::string unknown = Document("unknown.kvq", "content", nullptr, 13);
    const Outcome noBackup = RunJxd({"upgrade", "--no-backup", again + ":" + unknown});
    EXPECT_EQ(noBackup.status, 1);
    ASSERT_EQ(noBackup.Lines().size(), 2u) << noBackup.out;
    EXPECT_EQ(Fields(noBackup.Lines()[0])[1], "upgraded");
    EXPECT_NE(Fields(noBackup.Lines()[1])[1], "upgraded");
    EXPECT_FALSE(testsupport::Exists(again + ".bak"));

    const Outcome nothing = RunJxd({"upgrade", folder.File("*.nothing")});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(nothing.out, "");
    EXPECT_NE(nothing.err.find("nothing to upgrade"), std::string::npos) << nothing.err;
}

class JxdPublicationsTest : public JxdServerTest {
protected:
    testsupport::RefServer::Options Options() override
    {
        testsupport::RefServer::Options options;
        options.publications = {{17, "Poetry", "Short verse", ""}, {23, "Novels", "Long\tprose", "S2V5LXRleHQ="}};
        return options;
    }
};

TEST_F(JxdPublicationsTest, ListsIdNameDescriptionAndWhetherAKeyIsSet)
{
    const Outcome text = RunJxd({"publications"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "17\tPoetry\tShort verse\tfalse\n23\tNovels\tLong\\tprose\ttrue\n");
    EXPECT_EQ(text.out.find("S2V5"), std::string::npos);  // never the key itself

    const Outcome json = RunJxd({"publications", "--json"});
    ASSERT_EQ(json.Lines().size(), 2u);
    const Json second = ParseJson(json.Lines()[1]);
    EXPECT_EQ(second["id"].Number(), 23);
    EXPECT_EQ(second["name"].text, "Novels");
    EXPECT_EQ(second["description"].text, "Long\tprose");
    EXPECT_TRUE(second["has_key"].flag);
    EXPECT_FALSE(ParseJson(json.Lines()[0])["has_key"].flag);
}

// Passes connections on to the reference server and keeps every byte the
// client sent, so a test sees what reached the server's connections.
class RecordingRelay {
public:
    explicit RecordingRelay(int serverPort) : m_serverPort(serverPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the relay cannot listen");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~RecordingRelay()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        for (std::thread& pipe : m_pipes)
            pipe.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }

private:
    void Accept()
    {
        while (!m_stop) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            m_pipes.emplace_back([this, client] { Pass(client); });
        }
    }
    void Pass(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(m_serverPort));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[4096];
            while (!m_stop && ::poll(ends, 2, 100) >= 0) {
                bool closed = false;
                for (int i = 0; i < 2 && !closed; ++i) {
                    if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
                    closed = n <= 0 || ::write(ends[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n;
                    if (i == 0 && n > 0) {
                        std::lock_guard<std::mutex> lock(m_lock);
                        m_received.append(buffer, static_cast<std::size_t>(n));
                    }
                }
                if (closed)
                    break;
            }
        }
        ::close(server);
        ::close(client);
    }

    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_received;
    std::thread m_acceptor;
    std::vector<std::thread> m_pipes;
};

// A closed standard output is a write error, and its number is taken by
// nothing else, so no line goes into the server's connection instead.
TEST_F(JxdPublicationsTest, AClosedStandardOutputIsAWriteErrorAndTheLinesGoNowhere)
{
    const std::string good = Document("good.jxd", "content");
    const std::string movie = folder.File("movie.swf");
    testsupport::WriteFile(movie, "FWS\x0A the movie");
    // Every request of jxd goes through the relay.
    RecordingRelay relay(refServer->Port());
    server::AccountRecord account;
    ASSERT_TRUE(server::LoadAccount(account));
    account.serverAddress = "http://127.0.0.1:" + std::to_string(relay.Port());
    ASSERT_TRUE(server::SaveAccount(account));

    struct Case {
        std::vector<std::string> command;
        std::string line;  // a part of the line it would write
    };
    const Case cases[] = {
        {{"publish", movie}, movie + "\tpublished\t"},
        {{"verify", good}, "\tok\t"},
        {{"publications"}, "17\tPoetry\t"},
        {{"publications", "--json"}, "\"name\":\"Poetry\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        if (c.command[0] != "publish") {
            ASSERT_NE(RunJxd(c.command).out.find(c.line), std::string::npos) << "what the command writes";
        }
        std::vector<std::string> arguments{"-c", "exec \"$0\" \"$@\" >&-", JxdPath()};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        const int status = testsupport::RunProgram("/bin/sh", arguments, nullptr, folder.File("err"));
        const std::string err = testsupport::ReadFile(folder.File("err"));
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find("write error"), std::string::npos) << err;
    }
    const std::string received = relay.Received();
    EXPECT_NE(received.find("POST /"), std::string::npos) << "the requests went through the relay";
    for (const Case& c : cases)
        EXPECT_EQ(received.find(c.line), std::string::npos) << c.line << " reached the server";
}

// Status 3: the account or the server cannot be used, before any document.
TEST_F(JxdServerTest, AnUnusableAccountOrServerIsStatusThree)
{
    const std::string good = Document("good.jxd", "content");
    const std::string old = Document("old.kvq", "content", &kKey, 12);
    const std::string before = testsupport::ReadFile(old);
    const std::vector<std::vector<std::string>> commands = {{"verify", good}, {"publications"}, {"upgrade", old}};
    const auto expectUnusable = [&](const std::string& says) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command[0] + std::string(": ") + says);
            const Outcome run = RunJxd(command);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        }
        EXPECT_EQ(testsupport::ReadFile(old), before);
    };

    // The password digest the server does not know.
    server::AccountRecord account;
    ASSERT_TRUE(server::LoadAccount(account));
    server::AccountRecord refused = account;
    refused.password = "0123456789ABCDEF0123456789ABCDEF";
    ASSERT_TRUE(server::SaveAccount(refused));
    expectUnusable("Access denied");

    // No account file.
    std::filesystem::remove(server::AccountFilePath());
    expectUnusable("no account: " + server::AccountFilePath());
    expectUnusable("import the account file your server's operator gave you with jxdwriter's "
                   "\"Import account file\u2026\", or see \"man jxdwriter\", section PUBLISHER ACCOUNT");

    // A server that does not answer.
    ASSERT_TRUE(server::SaveAccount(account));
    refServer->Stop();
    expectUnusable("cannot use the server http://127.0.0.1:");
}

// jxd reads the window program's settings file ("jxdwriter.ini"), so a
// proxy set in the window is used by scripts too.
TEST_F(JxdServerTest, UsesTheProxyTheWindowProgramIsSetTo)
{
    ASSERT_EQ(platform::ProgramFileName(), "jxdwriter");
    server::ConnectionSettings proxy;
    proxy.connectionType = 1;
    proxy.proxyAddress = "127.0.0.1";
    proxy.proxyPort = testsupport::FreeLoopbackPort();  // nothing listens there
    ASSERT_TRUE(server::SaveConnectionSettings(server::SettingsFilePath(), proxy));
    const Outcome through = RunJxd({"publications"});
    EXPECT_EQ(through.status, 3);
    EXPECT_NE(through.err.find(std::to_string(proxy.proxyPort)), std::string::npos) << through.err;

    ASSERT_TRUE(server::SaveConnectionSettings(server::SettingsFilePath(), server::ConnectionSettings{}));
    EXPECT_EQ(RunJxd({"publications"}).status, 0);
}

TEST_F(JxdServerTest, UpToDateDocumentsNeedNoServer)
{
    const std::string current = Document("current.kvq", "content");
    refServer->Stop();
    const Outcome run = RunJxd({"upgrade", current});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, current + "\tup to date\t\t\tformat_version=14\n");
}

// jxd running with its standard error on a terminal (a pseudo-terminal the
// test reads) and its standard output on a pipe.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& arguments)
    {
        int slave = -1;
        if (::openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no terminal");
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            throw std::runtime_error("no pipe");
        std::vector<std::string> words = {JxdPath()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(slave);
        ::close(pipeEnds[1]);
        m_output = pipeEnds[0];
    }
    ~TerminalRun()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Finish();
        }
    }

    int Pid() const { return m_pid; }

    // Reads until the terminal shows `text` (true) or the program ends.
    bool WaitFor(const std::string& text)
    {
        while (terminal.find(text) == std::string::npos)
            if (!ReadSome())
                return false;
        return true;
    }

    // Reads everything to the end; gives the exit status.
    int Finish()
    {
        while (ReadSome()) {
        }
        int wstatus = 0;
        ::waitpid(m_pid, &wstatus, 0);
        m_pid = -1;
        ::close(m_master);
        ::close(m_output);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

    std::string terminal;  // what the terminal showed so far
    std::string out;       // standard output so far

private:
    // False once both the terminal and the output are closed.
    bool ReadSome()
    {
        if (!m_terminalOpen && !m_outputOpen)
            return false;
        pollfd fds[2] = {{m_terminalOpen ? m_master : -1, POLLIN, 0}, {m_outputOpen ? m_output : -1, POLLIN, 0}};
        if (::poll(fds, 2, 60000) <= 0)
            return false;
        char buffer[4096];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                terminal.append(buffer, static_cast<std::size_t>(n));
            else
                m_terminalOpen = false;  // EIO once the program has ended
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<std::size_t>(n));
            else
                m_outputOpen = false;
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    int m_output = -1;
    bool m_terminalOpen = true;
    bool m_outputOpen = true;
};

// On a terminal, standard error shows "document n of m" with the current
// document's percentage, and clears it before each line; standard output
// gets the document lines only.
TEST_F(JxdServerTest, ATerminalShowsWhichDocumentAndHowFar)
{
    const std::string one = Document("one.jxd", std::string(4000, 'a'));
    const std::string two = Document("two.jxd", std::string(4000, 'b'));
    TerminalRun run({"verify", one, two});
    EXPECT_EQ(run.Finish(), 0) << run.terminal;
    const std::string& terminal = run.terminal;
    const std::string& out = run.out;
    EXPECT_EQ(out, one + "\tok\t\t\thash=hash-one.jxd\tregistered_id=" + std::to_string(IdOf("hash-one.jxd")) + "\n" +
                       two + "\tok\t\t\thash=hash-two.jxd\tregistered_id=" + std::to_string(IdOf("hash-two.jxd")) +
                       "\n");
    const std::size_t first = terminal.find("document 1 of 2: one.jxd");
    const std::size_t second = terminal.find("document 2 of 2: two.jxd");
    ASSERT_NE(first, std::string::npos) << terminal;
    ASSERT_NE(second, std::string::npos) << terminal;
    EXPECT_LT(first, second);
    EXPECT_NE(terminal.find("one.jxd  100%"), std::string::npos) << terminal;
    // The last thing on the terminal clears the progress line.
    EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K") << terminal;
}

class JxdSlowServerTest : public JxdServerTest {
protected:
    testsupport::RefServer::Options Options() override
    {
        testsupport::RefServer::Options options;
        options.delayMs = 1500;
        return options;
    }
};

// SIGTERM while the second of three documents is in progress (its progress
// line is on the terminal, and it waits on the slow server): the first keeps
// its line, the second is abandoned and told "stopped", the third is "not
// started", and the status is 1.
TEST_F(JxdSlowServerTest, AStopSignalAbandonsTheDocumentInProgress)
{
    std::vector<std::string> arguments = {"verify"};
    for (const char* name : {"one.jxd", "two.jxd", "three.jxd"})
        arguments.push_back(Document(name, std::string(3000, 'c')));
    TerminalRun jxd(arguments);
    ASSERT_TRUE(jxd.WaitFor("document 2 of 3: two.jxd")) << jxd.terminal;
    ASSERT_EQ(::kill(jxd.Pid(), SIGTERM), 0);
    EXPECT_EQ(jxd.Finish(), 1);
    Outcome after;
    after.out = jxd.out;
    ASSERT_EQ(after.Lines().size(), 3u) << jxd.out;
    EXPECT_EQ(Fields(after.Lines()[0])[1], "ok");
    EXPECT_EQ(Fields(after.Lines()[1])[0], arguments[2]);
    EXPECT_EQ(Fields(after.Lines()[1])[1], "stopped");
    EXPECT_EQ(Fields(after.Lines()[2])[1], "not started");
    EXPECT_NE(jxd.terminal.find("stopped by SIGTERM"), std::string::npos) << jxd.terminal;
}

}  // namespace
}  // namespace jxdtest
