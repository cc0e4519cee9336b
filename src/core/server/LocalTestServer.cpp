/*
 * Runs the reference server as a child process for a trial. Start first tries to restart the trial
 * account's server on its recorded port; otherwise it serves on a port the system chooses and
 * provisions a new account with a random password. Serve learns the listening port from the first
 * line the child prints. Provision writes the address file that IsTrialAccount later compares with
 * the account's server address. Stop sends SIGTERM and reaps the child, and every step reports
 * failure as a message, empty on success.
 */
#include "core/server/LocalTestServer.h"

#include "common/Base64.h"
#include "common/Text.h"
#include "core/server/ServerConfig.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace server {
namespace {

constexpr const char* kProgramName = "jxdrefserver";
constexpr const char* kLoopback = "http://127.0.0.1:";

std::string TrialFolder()
{
    return platform::WriterStateFolder() + "test-server/";
}

std::string AddressFile()
{
    return TrialFolder() + "address";
}

// Refuses an empty path before any system call; otherwise the path must be executable by this user
// by access(X_OK) and also pass IsExistingFile.
bool IsProgram(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0 && platform::IsExistingFile(path);
}

// Starts `program` with `arguments`: its standard input from `input` (or
// /dev/null), its standard output into `output` (or /dev/null), its standard
// error appended to `log`. The child is sent SIGTERM when the thread that
// started it ends (the kernel's parent-death signal follows the thread, not
// the process). The child's id, or -1.
int Spawn(const std::string& program, const std::vector<std::string>& arguments, int input, int output,
          const std::string& log)
{
    // The pointers point into `program` and `arguments`, which live until execv replaces the
    // child; the vector is built before fork so nothing in the child needs allocation.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether the parent ended before prctl took effect:
    // getppid then differs and the child exits instead of running on.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child: nothing but async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    // Both are opened with O_CLOEXEC, so only their dup2 copies on 0–2 survive exec; when the log
    // cannot be opened, standard error goes to /dev/null instead.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(input >= 0 ? input : null, 0);
    ::dup2(output >= 0 ? output : null, 1);
    ::dup2(err >= 0 ? err : null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

int WaitFor(int pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit code as a shell reports it: a normal exit gives its code, death by a signal gives
    // 128 plus the signal, so SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string RandomPassword()
{
    // 18 bytes, a multiple of 3, encode to 24 Base64 characters without padding; an empty result
    // tells Provision that no password could be made.
    unsigned char bytes[18];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    return common::Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The last lines of the server's log, for a message.
std::string LogTail()
{
    std::string log;
    platform::ReadWholeFile(TrialFolder() + "server.log", log);
    const std::vector<std::string> lines = common::SplitLines(log);
    std::string tail;
    // Starts three lines from the end, or at the first line when there are fewer; blank lines are
    // skipped rather than replaced, so lines "a", "", "b" give "a; b".
    for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
        if (!common::Trim(lines[i]).empty())
            tail += (tail.empty() ? "" : "; ") + common::Trim(lines[i]);
    return tail;
}

}  // namespace

std::string LocalTestServer::Program()
{
    // Entries are tried in PATH order; looping while start <= size still reaches a last entry with
    // no trailing colon, and start = size + 1 ends the loop.
    if (const char* path = std::getenv("PATH")) {
        const std::string_view folders(path);
        for (std::size_t start = 0; start <= folders.size();) {
            std::size_t end = folders.find(':', start);
            if (end == std::string_view::npos)
                end = folders.size();
            // An empty entry of PATH is the current folder, which is never
            // searched here.
            if (end > start) {
                const std::string candidate = std::string(folders.substr(start, end - start)) + "/" + kProgramName;
                if (IsProgram(candidate))
                    return candidate;
            }
            start = end + 1;
        }
    }
    const std::string beside = platform::ProgramFolder() + kProgramName;
    return IsProgram(beside) ? beside : std::string();
}

bool LocalTestServer::IsTrialAccount(const AccountRecord& account)
{
    std::string address;
    // Only a loopback address equal to the trimmed text of the address file counts; without that
    // file no account is a trial account.
    if (!account.serverAddress.starts_with(kLoopback) || !platform::ReadWholeFile(AddressFile(), address))
        return false;
    return common::Trim(address) == account.serverAddress;
}

LocalTestServer::~LocalTestServer()
{
    Stop();
}

void LocalTestServer::Stop()
{
    // With no child recorded nothing happens, so Stop may run again, as the destructor does after
    // an explicit Stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    WaitFor(m_pid);
    m_pid = -1;
    m_address.clear();
}

std::string LocalTestServer::Start(const AccountRecord& current)
{
    // Any server already run by this object is stopped first, so m_pid never refers to more than
    // one child.
    Stop();
    if (Program().empty())
        return std::string("The reference server ") + kProgramName + " is not installed.";
    if (!platform::CreateFolders(TrialFolder()))
        return "The folder " + TrialFolder() + " cannot be made: " + std::strerror(errno) + ".";
    if (IsTrialAccount(current)) {
        const int port = std::atoi(current.serverAddress.substr(std::strlen(kLoopback)).c_str());
        // When that port cannot be served, Serve has already ended its child, and the code falls
        // through to a new account on a fresh port.
        if (port > 0 && Serve(port).empty())
            return {};
    }
    // A new trial account, on a port of the system's choice.
    if (std::string failed = Serve(0); !failed.empty())
        return failed;
    // A failed provision stops the server just started, so Running() does not report a server
    // without an account.
    if (std::string failed = Provision(); !failed.empty()) {
        Stop();
        return failed;
    }
    return {};
}

std::string LocalTestServer::Serve(int port)
{
    int pipeEnds[2];
    // The pipe carries the child's standard output back; O_CLOEXEC keeps these ends out of other
    // programs, and the child gets its copy through dup2.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return "The test server cannot be started: " + std::string(std::strerror(errno)) + ".";
    const std::string folder = TrialFolder();
    const int pid = Spawn(Program(), {"serve", "--db", folder + "refserver.sqlite", "--port", std::to_string(port)}, -1,
                          pipeEnds[1], folder + "server.log");
    ::close(pipeEnds[1]);
    if (pid < 0) {
        ::close(pipeEnds[0]);
        return "The test server cannot be started: " + std::string(std::strerror(errno)) + ".";
    }
    // The server names its port on the first line of its output once it
    // listens.
    std::string line;
    // Waits at most 15 seconds, polling in 100 ms steps, until a newline arrives; end of file or a
    // read error ends the wait early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipeEnds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    // atoi reads the leading number, so "8123\n" gives 8123; anything else gives 0, which fails
    // like a missing newline does.
    const int listening = std::atoi(line.c_str());
    if (line.find('\n') == std::string::npos || listening <= 0) {
        ::kill(pid, SIGTERM);
        WaitFor(pid);
        // Read after WaitFor, so the tail includes whatever the child logged before it ended.
        const std::string tail = LogTail();
        return "The test server did not start" + (tail.empty() ? std::string(".") : ": " + tail);
    }
    m_pid = pid;
    m_address = kLoopback + std::to_string(listening);
    return {};
}

std::string LocalTestServer::Provision()
{
    const std::string password = RandomPassword();
    int pipeEnds[2];
    // An empty password means RAND_bytes failed; then no child is started.
    if (password.empty() || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return "The test account cannot be made.";
    const std::string folder = TrialFolder();
    // The password goes through a pipe, never on a command line.
    const int pid = Spawn(Program(),
                          {"provision", "--db", folder + "refserver.sqlite", "--user", kUser, "--password-file", "-",
                           "--publisher", "Trial publisher ID1", "--server-address", m_address, "--data-folder",
                           platform::DataBaseFolder(), "--publication",
                           std::string("1|") + kPublication + "|Documents published while trying the writer|"},
                          pipeEnds[0], -1, folder + "server.log");
    ::close(pipeEnds[0]);
    // The password reaches the child's standard input through the pipe, as "--password-file -"
    // expects, ended by one newline.
    const std::string line = password + "\n";
    // A short write counts as failure; closing the write end afterwards lets the child see end of
    // file either way.
    const bool written = pid > 0 && ::write(pipeEnds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(pipeEnds[1]);
    // Success needs all three: the child started, it exited with code 0, and the whole line was
    // written.
    if (pid < 0 || WaitFor(pid) != 0 || !written) {
        const std::string tail = LogTail();
        return "The test account cannot be made" + (tail.empty() ? std::string(".") : ": " + tail);
    }
    // Written only after provisioning succeeded, readable by this user alone (0600), so
    // IsTrialAccount recognises this server's account at the next start.
    if (!platform::WriteFileAtomically(AddressFile(), m_address + "\n", 0600))
        return "The test server's address cannot be kept in " + AddressFile() + ".";
    return {};
}

}  // namespace server
