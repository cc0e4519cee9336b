#pragma once
// A running tinyproxy (/usr/bin/tinyproxy) on a free loopback port, with
// Basic authentication, for tests of the writer's proxy use:
//
//   testsupport::Tinyproxy proxy;   // user "proxyuser", password "Proxy-Pass1"
//   settings.proxyAddress = "127.0.0.1";
//   settings.proxyPort = proxy.Port();
//
// It accepts clients from 127.0.0.1 only and forwards to any port (also
// CONNECT, for HTTPS). The constructor waits until it listens and throws
// std::runtime_error when it does not start; the destructor stops it.
//
// Note: tinyproxy answers a request without credentials with 407, but one
// with wrong credentials with 401.

#include "ChildProcess.h"
#include "TestSupport.h"

#include <memory>
#include <string>

namespace testsupport {

class Tinyproxy {
public:
    struct Options {
        std::string user = "proxyuser";
        std::string password = "Proxy-Pass1";  // no blanks: tinyproxy's configuration cannot hold them
        bool authentication = true;  // false: no credentials needed
    };

    Tinyproxy();
    explicit Tinyproxy(Options options);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1"; }
    const std::string& User() const { return m_options.user; }
    const std::string& Password() const { return m_options.password; }
    // tinyproxy's log: one "Request" line per forwarded request, among others.
    std::string Log() const;

private:
    Options m_options;
    TempDir m_folder;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

// While it lives, `proxy` is the system's proxy for `scheme` ("http" or
// "https") addresses: "<scheme>_proxy" names it, and no_proxy and NO_PROXY
// exempt no host.
class SystemProxyScope {
public:
    SystemProxyScope(const Tinyproxy& proxy, const std::string& scheme);

private:
    ScopedVariable m_proxy;
    ScopedVariable m_noProxy{"no_proxy", std::nullopt};
    ScopedVariable m_noProxyUpper{"NO_PROXY", std::nullopt};
};

}  // namespace testsupport
