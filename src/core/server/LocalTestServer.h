#pragma once
// A trial without an account of a real server: the reference administration
// server (jxdrefserver, from its own package) run on this machine for this
// user, on a loopback port, with a test account and one publication. Its
// database and log stay in the state folder
// ($XDG_STATE_HOME/Orvanta/JXDWriter/test-server/); the account file it
// writes is the writer's own, so every part of the writer works as with a
// real server. The server runs while the object lives (and never outlives
// the program); at the next start the trial account's server is started again
// on its port.

#include <string>

namespace server {

struct AccountRecord;

class LocalTestServer {
public:
    // The reference server's program: found on PATH, or beside this program;
    // empty when it is not installed.
    static std::string Program();
    // Whether `account` is the trial account a local test server made.
    static bool IsTrialAccount(const AccountRecord& account);

    LocalTestServer() = default;
    ~LocalTestServer();  // stops the server
    LocalTestServer(const LocalTestServer&) = delete;
    LocalTestServer& operator=(const LocalTestServer&) = delete;

    // Starts the server: on the trial account's port when the account in use
    // is the trial's and the port is free, otherwise on a free port with a
    // new trial account, whose file replaces the account file. Empty on
    // success, otherwise the reason. Call it on a thread that lives as long
    // as the server should (the window thread): the server ends with it.
    std::string Start(const AccountRecord& current);
    bool Running() const { return m_pid > 0; }
    // "http://127.0.0.1:PORT" while it runs.
    const std::string& Address() const { return m_address; }
    void Stop();

    // What the trial account is called, and its one publication.
    static constexpr const char* kUser = "trial";
    static constexpr const char* kPublication = "Trial Library";

private:
    std::string Serve(int port);
    std::string Provision();

    int m_pid = -1;
    std::string m_address;
};

}  // namespace server
