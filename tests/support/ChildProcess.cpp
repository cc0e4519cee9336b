/*
 * Starts a test program with posix_spawn, with standard output on a pipe the test reads and
 * standard error and input on files or /dev/null. ReadLine and ReadAll share m_pending, the bytes
 * read from the pipe but not yet handed out, so no output is lost between calls. Running, Wait and
 * Stop reap the process and keep its exit code in m_exitCode, so once one of them has it the
 * others return it without waiting again. The destructor calls Stop and then closes the pipe.
 * RunProgram, FreeLoopbackPort and WaitForPort serve tests whose programs listen on loopback
 * ports.
 */
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// A normal exit gives its status; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
int ExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Port and address are stored in network byte order, as bind and connect expect.
sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& errorFile, const std::string& inputFile)
{
    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the copy dup2 puts on its standard
    // output.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.empty() ? "/dev/null" : inputFile.c_str(),
                                     O_RDONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // posix_spawn, not posix_spawnp, so `program` is taken as a path. It returns an error number
    // rather than setting errno, which is why rc goes to strerror.
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (rc != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    m_output = pipeEnds[0];
}

ChildProcess::~ChildProcess()
{
    Stop();
    if (m_output >= 0)
        ::close(m_output);
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Complete lines already buffered are handed out before reading more; a trailing "\r" is
        // dropped so CRLF output reads the same.
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // The remaining time is worked out afresh on each pass, so all polls together stay within
        // timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{m_output, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        // End of file or a read error gives nothing; a last line without "\n" stays in m_pending,
        // where ReadAll picks it up.
        if (got <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ChildProcess::ReadAll()
{
    // Starts from what ReadLine buffered, then reads until end of file, retrying reads a signal
    // interrupted.
    std::string all = std::move(m_pending);
    m_pending.clear();
    char buffer[4096];
    for (ssize_t got; (got = ::read(m_output, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

bool ChildProcess::Running()
{
    int status = 0;
    // WNOHANG only checks. Once the process is reaped, its code is kept because the pid cannot be
    // waited for again.
    if (!m_exitCode && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_exitCode = ExitCode(status);
    return !m_exitCode;
}

int ChildProcess::Wait()
{
    if (m_exitCode)
        return *m_exitCode;
    int status = 0;
    // Retries while a signal interrupts the wait.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_exitCode = ExitCode(status);
    return *m_exitCode;
}

int ChildProcess::Stop(int graceMs)
{
    if (m_exitCode)
        return *m_exitCode;
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    // Checks every 5 ms; past the grace time SIGKILL is sent and the blocking Wait collects the
    // status.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            return Wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_exitCode = ExitCode(status);
    return *m_exitCode;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
               const std::string& errorFile, const std::string& inputFile)
{
    ChildProcess child(program, arguments, errorFile, inputFile);
    // Output is read to its end before waiting, so a program that fills the pipe is never left
    // blocked while this waits for it.
    const std::string all = child.ReadAll();
    if (output)
        *output = all;
    return child.Wait();
}

int FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 makes the system choose a free port, which getsockname then reads; the
    // socket is closed so a server can bind that port.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (s >= 0)
        ::close(s);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

bool WaitForPort(int port, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const sockaddr_in address = Loopback(port);
    // The do-while makes at least one connection attempt even with a timeout of zero, then tries
    // every 10 ms.
    do {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (s >= 0)
            ::close(s);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return false;
}

}  // namespace testsupport
