#pragma once
// A running reference administration server (tools/refserver, the program
// <build>/tools/jxdrefserver) for tests that talk to the server for real.
//
//   testsupport::RefServer server;                 // HTTP, one account, no publications
//   server::OrvanServer client;                    // reads the account file the fixture wrote
//   ASSERT_TRUE(client.GetGroups2(list));
//   auto documents = server.Documents();           // what the server stored
//
// The constructor provisions an account (and its publications) into a
// temporary database, writes the writer's account file into the current data
// folder ($XDG_CONFIG_HOME, see UseFreshDataFolder), starts the server on a
// free loopback port and waits until it answers. The destructor stops it.
// Every failure to set up throws std::runtime_error.
//
// A test program that uses it needs the server built first:
//   add_dependencies(<test target> jxdrefserver)

#include "ChildProcess.h"
#include "TestSupport.h"
#include "../../tools/refserver/Records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The server's records: a publication (id, name, description, key; an empty
// key: "notset"), and a document with every value as it was received and its
// update count.
using RefPublication = refserver::Publication;
using RefDocument = refserver::Document;

class RefServer {
public:
    // Every member has a default, so tests name only what they change:
    // RefServer server({.https = true});
    struct Options {
        std::string user = "publisher";
        std::string password = "Test pass 1";  // the account stores (and the writer sends) its digest
        std::string publisher = "Test Books (reference) ID7";
        std::vector<RefPublication> publications{};
        bool https = false;      // HTTPS with a certificate of the test authority (CertificateAuthorityFile)
        std::string basePath{};  // "/admin": commands live under it, and the account's address ends with it
        // Fixed answers for commands, as jxdrefserver's --answer takes them:
        // COMMAND=STATUS[:BODY], the body's line feed written as a backslash
        // and "n" (in C++ source: "/PublishDocument=200:Result: OK\\n12").
        std::vector<std::string> answers{};
        std::string staticFolder{};  // served by GET; "?chunked=1" (or `chunked`) sends without a length
        bool chunked = false;
        std::string basicAuth{};  // "user:password" that every command must carry (401 otherwise)
        bool writeAccountFile = true;  // false: the account exists on the server only
        int delayMs = 0;    // a wait before every answer (--delay-ms)
        int timeoutMs = 0;  // --timeout-ms; 0: the server's own
        int answerDelayMs = 0;  // --answer-delay-ms: a wait after each command, before its answer
    };

    RefServer();
    explicit RefServer(Options options);
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    int Port() const { return m_port; }
    // The server's process id.
    int Pid() const;
    // "http://127.0.0.1:<port>" or "https://...", followed by the base path:
    // the server address written into the account file.
    std::string Address() const;
    const Options& Settings() const { return m_options; }
    // The password digest the account holds (uppercase hexadecimal MD5).
    std::string PasswordDigest() const;
    // PEM certificate of the test authority that signed the HTTPS
    // certificate (issued for 127.0.0.1 and localhost); the same file for
    // every server of a test program.
    static std::string CertificateAuthorityFile();
    // That certificate and its key, for a test's own HTTPS server.
    static std::string ServerCertificateFile();
    static std::string ServerKeyFile();
    std::string DatabaseFile() const { return m_folder.File("refserver.sqlite"); }

    // Restarts the server on the same port with other fixed answers.
    void SetAnswers(std::vector<std::string> answers);
    // Stops the server (a closed port afterwards); the destructor does it too.
    void Stop();
    // Starts a stopped server again, on the same port with the same database.
    void StartAgain() { Start(); }

    // What the server stored for the account, read from its database.
    std::vector<RefDocument> Documents() const;
    std::vector<RefPublication> Publications() const;
    // Everything the server wrote to standard error: one line per request
    // ("POST /GetGroups2 user=publisher status=200").
    std::string Log() const;

    // The jxdrefserver program.
    static std::string ProgramPath();

private:
    void Start();
    void Provision();

    Options m_options;
    TempDir m_folder;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

}  // namespace testsupport
