/*
 * Starts tinyproxy on a free loopback port from a configuration file it writes, and stops it on
 * destruction; SystemProxyScope points the standard proxy variables at such a proxy for its
 * lifetime. A start that fails is retried with a new port, because a port is only free at the
 * moment it is picked.
 */
#include "Tinyproxy.h"

#include <stdexcept>

namespace testsupport {
namespace {

constexpr int kStartMs = 15000;
constexpr int kAttempts = 3;  // another program may take the chosen port first

}  // namespace

Tinyproxy::Tinyproxy() : Tinyproxy(Options()) {}

Tinyproxy::Tinyproxy(Options options) : m_options(std::move(options))
{
    const std::string configuration = m_folder.File("tinyproxy.conf");
    // Up to three attempts; the loop ends as soon as one attempt leaves m_process set.
    for (int attempt = 0; attempt < kAttempts && !m_process; ++attempt) {
        m_port = FreeLoopbackPort();
        std::string text = "Port " + std::to_string(m_port) +
                           "\n"
                           "Listen 127.0.0.1\n"
                           "Timeout 30\n"
                           "MaxClients 50\n"
                           "Allow 127.0.0.1\n"
                           "DisableViaHeader Yes\n"
                           "LogLevel Connect\n"
                           "LogFile \"" + m_folder.File("tinyproxy.log") + "\"\n";
        // The user and password go into one line as they are, separated by a blank, so neither may
        // contain one.
        if (m_options.authentication)
            text += "BasicAuth " + m_options.user + " " + m_options.password + "\n";
        WriteFile(configuration, text);
        // -d keeps tinyproxy in the foreground, so the child process is the proxy itself.
        m_process = std::make_unique<ChildProcess>("/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", configuration},
                                                   m_folder.File("tinyproxy.err"));
        // An open port alone is not enough: another program may hold it while tinyproxy exited on
        // its failed bind, so the process must also still be running.
        if (!WaitForPort(m_port, kStartMs) || !m_process->Running())
            m_process.reset();
    }
    if (!m_process)
        throw std::runtime_error("tinyproxy did not start: " + ReadFile(m_folder.File("tinyproxy.err")) + Log());
}

// Members are destroyed in reverse order: the process stops before its folder and logs are
// removed.
Tinyproxy::~Tinyproxy() = default;

std::string Tinyproxy::Log() const
{
    return ReadFile(m_folder.File("tinyproxy.log"));
}

SystemProxyScope::SystemProxyScope(const Tinyproxy& proxy, const std::string& scheme)
    : m_proxy(scheme + "_proxy", "http://" + proxy.Host() + ":" + std::to_string(proxy.Port()))
{
}

}  // namespace testsupport
