#pragma once
// Programs that tests start and stop: the reference server, a proxy, the
// openssl tool. Used by the RefServer and Tinyproxy fixtures.

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A running program. Its standard output is a pipe the test reads with
// ReadLine; its standard error goes to a file (appended) or is dropped; its
// standard input is a file or /dev/null. The destructor stops it like Stop().
class ChildProcess {
public:
    // Starts `program` (a path) with `arguments`; throws std::runtime_error
    // when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& errorFile = {}, const std::string& inputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return m_pid; }

    // One line of standard output without its line end; nothing when the
    // program closed its output or `timeoutMs` passed first.
    std::optional<std::string> ReadLine(int timeoutMs);
    // Everything the program writes to standard output until it closes it.
    std::string ReadAll();

    // False once the program has ended.
    bool Running();

    // SIGTERM, then SIGKILL when it has not ended after `graceMs`; gives the
    // exit code (128 + signal number for a program ended by a signal).
    int Stop(int graceMs = 10000);
    // Waits for the program to end by itself; gives its exit code as Stop does.
    int Wait();

private:
    int m_pid = -1;
    int m_output = -1;
    std::string m_pending;  // read but not yet returned by ReadLine
    std::optional<int> m_exitCode;
};

// Runs a program to its end; gives its exit code and, when asked, its
// standard output. Standard error goes to `errorFile` or is dropped; standard
// input comes from `inputFile` or /dev/null.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr,
               const std::string& errorFile = {}, const std::string& inputFile = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs);

}  // namespace testsupport
