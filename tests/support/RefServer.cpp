/*
 * Runs the jxdrefserver program as a child process for tests and reads back what it stored.
 * Construction starts the server first and then provisions the account and its publications
 * through a separate "provision" run of the same program; that run writes Address(), which needs
 * the port the start read. Each start rebuilds its argument list from m_options, and a restart
 * passes the port read at the first start. Documents and Publications run the program's "dump"
 * command and filter its tab-separated rows by record kind and user. HTTPS servers share one set
 * of certificates, made with openssl on first use.
 */
#include "RefServer.h"

#include "../../tools/refserver/Escapes.h"
#include "common/Md5.h"
#include "platform/Paths.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// The limit, in milliseconds, for the port line and again for the port to accept connections; each
// of the two waits gets the full 15 s.
constexpr int kStartMs = 15000;

// The test authority and the server certificate it signed, made once per
// test program with the openssl tool.
struct TestCertificates {
    // Declared before the three paths so that it exists when their initializers call File();
    // placed after them, those initializers would use a folder not yet made.
    TempDir folder;
    std::string authority = folder.File("authority.pem");
    std::string certificate = folder.File("server.pem");
    std::string key = folder.File("server.key");

    // Makes a self-signed authority (req -x509), then a server key and request, and signs that
    // request with the authority; the signing step reads both earlier outputs, so the order is
    // fixed. All keys are unencrypted (-nodes) P-256 keys, and both certificates last two days.
    TestCertificates()
    {
        const std::string curve = "ec_paramgen_curve:prime256v1";
        const std::string extensions = folder.File("server.ext");
        // Extensions for the signed server certificate: it is no authority, it serves TLS servers,
        // and it names both loopback forms so a client may check the host by IP or by name.
        WriteFile(extensions, "basicConstraints=critical,CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=serverAuth\n"
                              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout",
                 folder.File("authority.key"), "-out", authority, "-days", "2", "-subj", "/CN=JXD Test Authority",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", key, "-out",
                 folder.File("server.csr"), "-subj", "/CN=127.0.0.1"});
        Openssl({"x509", "-req", "-in", folder.File("server.csr"), "-CA", authority, "-CAkey",
                 folder.File("authority.key"), "-CAcreateserial", "-out", certificate, "-days", "2", "-extfile",
                 extensions});
    }

    // Runs one openssl subcommand with its log file given to RunProgram; a non-zero exit throws
    // with the subcommand and that log, e.g. "openssl req failed: ...".
    void Openssl(const std::vector<std::string>& arguments)
    {
        const std::string log = folder.File("openssl.log");
        if (RunProgram("/usr/bin/openssl", arguments, nullptr, log) != 0)
            throw std::runtime_error("openssl " + arguments[0] + " failed: " + ReadFile(log));
    }
};

// Made on the first call and kept for the rest of the program, so every server and test shares one
// authority; C++ runs this initialization once even across threads, and a constructor that throws
// leaves it to be tried again on the next call.
const TestCertificates& Certificates()
{
    static const TestCertificates certificates;
    return certificates;
}

// The dump's lines, each split into its unescaped fields.
std::vector<std::vector<std::string>> DumpRows(const std::string& program, const std::string& database)
{
    std::string output;
    // A non-zero exit throws; the output is not parsed then.
    if (RunProgram(program, {"dump", "--db", database}, &output) != 0)
        throw std::runtime_error("jxdrefserver dump failed");
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    // An empty line yields a row with no fields, which callers drop because they test the field
    // count.
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) {
            fields.emplace_back();
            refserver::BackslashUnescape(field, fields.back());
        }
        // getline drops a trailing empty field: "a\tb\t" gives only "a" and "b", so the empty last
        // field is added here; empty fields between tabs, as in "a\t\tb", come through on their
        // own.
        if (!line.empty() && line.back() == '\t')
            fields.emplace_back();
        rows.push_back(std::move(fields));
    }
    return rows;
}

}  // namespace

RefServer::RefServer() : RefServer(Options()) {}

// Members are initialized before the body, so m_folder exists and m_port is 0 when Start runs;
// Provision must follow Start because it writes Address(), which includes the port.
RefServer::RefServer(Options options) : m_options(std::move(options))
{
    Start();
    Provision();
}

RefServer::~RefServer()
{
    Stop();
}

std::string RefServer::ProgramPath()
{
    // The server binary lies in a tools folder beside the bin folder; lexically_normal folds the
    // ".." without touching the file system, e.g. "/b/bin/../tools/jxdrefserver" becomes
    // "/b/tools/jxdrefserver".
    return std::filesystem::path(BinFolder() + "/../tools/jxdrefserver").lexically_normal().string();
}

int RefServer::Pid() const
{
    // Needs a running server: m_process is empty after Stop.
    return m_process->Pid();
}

std::string RefServer::Address() const
{
    return std::string(m_options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           m_options.basePath;
}

std::string RefServer::PasswordDigest() const
{
    return common::Md5HexUpper(m_options.password);
}

std::string RefServer::CertificateAuthorityFile()
{
    return Certificates().authority;
}

std::string RefServer::ServerCertificateFile()
{
    return Certificates().certificate;
}

std::string RefServer::ServerKeyFile()
{
    return Certificates().key;
}

void RefServer::Start()
{
    // m_port is 0 on the first start; on a restart it is the port read before, so the server comes
    // back at the address the account file names.
    std::vector<std::string> arguments = {"--db", DatabaseFile(), "--port", std::to_string(m_port)};
    if (m_options.https) {
        // The shared certificates are asked for only here, so a plain HTTP server never runs
        // openssl.
        const TestCertificates& certificates = Certificates();
        arguments.insert(arguments.end(), {"--cert", certificates.certificate, "--key", certificates.key});
    }
    // Each option is passed only when it differs from its default, which leaves the server's own
    // default in force; each fixed answer becomes its own "--answer" pair.
    if (!m_options.basePath.empty())
        arguments.insert(arguments.end(), {"--base-path", m_options.basePath});
    if (!m_options.staticFolder.empty())
        arguments.insert(arguments.end(), {"--static", m_options.staticFolder});
    if (m_options.chunked)
        arguments.push_back("--chunked");
    if (!m_options.basicAuth.empty())
        arguments.insert(arguments.end(), {"--basic-auth", m_options.basicAuth});
    for (const std::string& answer : m_options.answers)
        arguments.insert(arguments.end(), {"--answer", answer});
    if (m_options.delayMs != 0)
        arguments.insert(arguments.end(), {"--delay-ms", std::to_string(m_options.delayMs)});
    if (m_options.timeoutMs != 0)
        arguments.insert(arguments.end(), {"--timeout-ms", std::to_string(m_options.timeoutMs)});
    if (m_options.answerDelayMs != 0)
        arguments.insert(arguments.end(), {"--answer-delay-ms", std::to_string(m_options.answerDelayMs)});

    m_process = std::make_unique<ChildProcess>(ProgramPath(), arguments, m_folder.File("server.log"));
    // The server's first output line is its port; ReadLine gives nothing if no line arrives within
    // 15 s.
    const std::optional<std::string> port = m_process->ReadLine(kStartMs);
    // The server counts as started only with a positive port that accepts connections; otherwise
    // the child is dropped and the server log goes into the exception.
    if (!port || std::stoi(*port) <= 0 || !WaitForPort(std::stoi(*port), kStartMs)) {
        m_process.reset();
        throw std::runtime_error("jxdrefserver did not start: " + Log());
    }
    m_port = std::stoi(*port);
}

void RefServer::Provision()
{
    // With writeAccountFile off the account file is still written, but into a subfolder of this
    // server's temporary folder, so the test's data folder gets none.
    const std::string dataFolder = m_options.writeAccountFile ? platform::DataBaseFolder() : m_folder.File("unused");
    std::vector<std::string> arguments = {"provision",    "--db",        DatabaseFile(),
                                          "--user",       m_options.user, "--password",
                                          m_options.password, "--publisher", m_options.publisher,
                                          "--server-address", Address(),  "--data-folder",
                                          dataFolder};
    // Each publication becomes one argument "id|name|description|key", e.g. "3|Pub|Desc|" for
    // publication 3 with an empty key.
    for (const RefPublication& p : m_options.publications)
        arguments.insert(arguments.end(), {"--publication", std::to_string(p.id) + "|" + p.name + "|" +
                                                                p.description + "|" + p.key});
    // A failure throws with the provision run's log, kept apart from the server log.
    if (RunProgram(ProgramPath(), arguments, nullptr, m_folder.File("provision.log")) != 0)
        throw std::runtime_error("jxdrefserver provision failed: " + ReadFile(m_folder.File("provision.log")));
}

void RefServer::SetAnswers(std::vector<std::string> answers)
{
    // Stopped first so the port is free for the restart; the database and the account stay as they
    // are.
    Stop();
    m_options.answers = std::move(answers);
    Start();
}

void RefServer::Stop()
{
    // Resetting an already empty pointer does nothing, so Stop after Stop, and the destructor
    // after Stop, are both fine.
    m_process.reset();
}

std::vector<RefDocument> RefServer::Documents() const
{
    std::vector<RefDocument> documents;
    // Rows of other kinds or other users are skipped; a document row has 13 fields, the kind, the
    // user and 11 values, of which the first and the last are read as 64-bit numbers.
    for (const auto& f : DumpRows(ProgramPath(), DatabaseFile()))
        if (f.size() == 13 && f[0] == "document" && f[1] == m_options.user)
            documents.push_back(RefDocument{std::stoll(f[2]), f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                                            std::stoll(f[12])});
    return documents;
}

std::vector<RefPublication> RefServer::Publications() const
{
    std::vector<RefPublication> publications;
    // A publication row has 6 fields: the kind, the user, then the id (a 64-bit number), the name,
    // the description and the key.
    for (const auto& f : DumpRows(ProgramPath(), DatabaseFile()))
        if (f.size() == 6 && f[0] == "publication" && f[1] == m_options.user)
            publications.push_back(RefPublication{std::stoll(f[2]), f[3], f[4], f[5]});
    return publications;
}

std::string RefServer::Log() const
{
    // Reads the log as it stands at this moment; a running server may add to it later.
    return ReadFile(m_folder.File("server.log"));
}

}  // namespace testsupport
