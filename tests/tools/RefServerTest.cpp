// The reference administration server as a program: provisioning, the
// commands as raw HTTP sees them, enciphered answers, the admin page, static
// files, the test answers, its log and its stop.

#include "ChildProcess.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "common/Base64.h"
#include "common/Md5.h"
#include "platform/FileDescriptor.h"
#include "platform/Ini.h"
#include "platform/Paths.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

using testsupport::RefPublication;
using testsupport::RefServer;
using testsupport::RunProgram;
using testsupport::TempDir;

namespace {

// One answer as curl saw it; the status stays 0 when no answer arrived.
struct HttpAnswer {
    long status = 0;
    std::string headers;
    std::string body;
};

// curl's callback for both headers and body: appends to the string it is given and returns the
// full byte count, which tells curl all of it was taken; any smaller count would end the transfer
// with an error.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// GET, or POST when `form` is given, straight to the server.
HttpAnswer Fetch(const std::string& url, const std::string* form = nullptr, const std::string& header = {})
{
    HttpAnswer answer;
    // Both handles are freed on every return path, also after a failed transfer.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    // At most one extra header; with none the list stays null and curl sends its own headers only.
    if (!header.empty())
        headers.reset(curl_slist_append(nullptr, header.c_str()));
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // An empty proxy turns off proxy use, including any taken from variables such as http_proxy,
    // so these requests always go straight to the server.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);  // a stalled server fails the test, not the run
    // POSTFIELDS makes the request a POST whose body is the form as given, already encoded; the
    // caller's string lives until the transfer ends.
    if (form)
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    // EXPECT rather than ASSERT, so a failed transfer still returns, with status 0 and whatever
    // had arrived.
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << url;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

HttpAnswer Post(const RefServer& server, const std::string& command, const std::string& form)
{
    return Fetch(server.Address() + command, &form);
}

std::string AccountValue(const std::string& key)
{
    // Reads a key of the [Account] section of the account file that provisioning wrote into the
    // program's data folder; an absent key gives an empty string.
    return platform::IniFile(platform::WriterDataFolder() + platform::kAccountFileName).ReadString("Account", key, "");
}

// Opens an enciphered answer with the account's response key: Base64 of the
// nonce, the AES-256-GCM ciphertext and the tag.
bool OpenAnswer(const std::string& sealed, const std::string& responseKey, std::string& plain)
{
    std::string bytes;
    std::string key;
    // The key must decode to 32 bytes for AES-256, and the sealed bytes must hold a 12-byte nonce
    // and a 16-byte tag, 28 in all; e.g. 40 bytes give the nonce at 0–11, 12 bytes of ciphertext
    // at 12–23 and the tag at 24–39.
    if (!common::Base64Decode(sealed, bytes) || !common::Base64Decode(responseKey, key) || key.size() != 32 ||
        bytes.size() < 28)
        return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int cipherSize = static_cast<int>(bytes.size()) - 28;
    plain.assign(static_cast<std::size_t>(cipherSize), '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    int written = 0;
    int last = 0;
    // The first 12 bytes serve as the nonce, GCM's default length; the tag must be set before the
    // final step, which returns 1 only when the tag fits the key, the nonce and the ciphertext.
    return EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()), data) == 1 &&
           EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written, data + 12,
                             cipherSize) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16,
                               const_cast<unsigned char*>(data + 12 + cipherSize)) == 1 &&
           EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
}

std::string Credentials(const RefServer& server)
{
    // The form fields every command checks: the user and the uppercase MD5 digest, never the
    // password itself.
    return "un=" + server.Settings().user + "&pw=" + server.PasswordDigest();
}

// A connection that speaks HTTP by hand, for what curl will not do: send a
// request a byte at a time, frame a body freely, stay silent.
class RawClient {
public:
    // Connects to the loopback address; a failed connect is reported but still yields an object,
    // whose later sends then fail their own checks.
    explicit RawClient(int port) : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }

    // Writes all of the data, blocking as long as needed.
    void Send(const std::string& data) { EXPECT_TRUE(platform::WriteAll(m_socket.get(), data.data(), data.size())); }

    // Sends what the socket takes at once, for a client the server may have
    // closed: false when it took nothing (no SIGPIPE either way).
    bool Offer(const std::string& data)
    {
        // MSG_DONTWAIT returns at once when the socket buffer is full, and MSG_NOSIGNAL turns a
        // closed peer into an error instead of a signal; an error and zero bytes both give false.
        return ::send(m_socket.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }

    // The next answer: its status line and its body (which has a length);
    // an empty status line when the connection ends first.
    std::pair<std::string, std::string> ReadAnswer()
    {
        std::size_t headEnd;
        // Answers come from m_received, which may already hold part of the next one; the head ends
        // at the first blank line.
        while ((headEnd = m_received.find("\r\n\r\n")) == std::string::npos)
            if (!Receive())
                return {};
        const std::string head = m_received.substr(0, headEnd);
        const std::size_t lengthAt = head.find("Content-Length: ");
        // With no Content-Length the body is empty; the match is case-sensitive, and stoul stops
        // at the line end, so "Content-Length: 6\r\n" gives 6.
        const std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
        // Waits for the head, its four-byte separator and the body; e.g. a 40-byte head and a
        // 6-byte body need 50 bytes.
        while (m_received.size() < headEnd + 4 + length)
            if (!Receive())
                return {};
        std::pair<std::string, std::string> answer{head.substr(0, head.find("\r\n")),
                                                   m_received.substr(headEnd + 4, length)};
        // Removes exactly this answer, so the next call starts at the one after it.
        m_received.erase(0, headEnd + 4 + length);
        return answer;
    }

    // True once the server has closed the connection (within a minute).
    bool ClosedByServer()
    {
        // Reads and discards until nothing more comes; only a read of zero bytes or a failed read
        // sets m_closed, so a full minute of silence gives false.
        while (Receive()) {
        }
        return m_closed;
    }

private:
    // Appends what arrives within a minute; false when nothing did.
    bool Receive()
    {
        pollfd ready{m_socket.get(), POLLIN, 0};
        // A timeout or a poll error counts as nothing received and leaves m_closed as it was.
        if (::poll(&ready, 1, 60000) != 1)
            return false;
        char buffer[65536];
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        // A read of 0 is an orderly close and a negative one an error; both mark the connection
        // closed.
        m_closed = got <= 0;
        if (got > 0)
            m_received.append(buffer, static_cast<std::size_t>(got));
        return got > 0;
    }

    platform::FileDescriptor m_socket;
    std::string m_received;
    bool m_closed = false;
};

// The head of a form POST to GetGroups2, up to its framing header's line.
std::string FormHead()
{
    // Ends after one header line: the caller adds Content-Length or Transfer-Encoding and the
    // blank line that ends the head.
    return "POST /GetGroups2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
}

// A body sent in chunks of 64 KiB.
std::string Chunked(const std::string& body)
{
    std::string framed;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string piece = body.substr(at, 65536);
        char size[16];
        // Each chunk begins with its size in hexadecimal: a 70000-byte body gives "10000" for the
        // first 65536 bytes and "1170" for the remaining 4464.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        framed += size + piece + "\r\n";
    }
    // A chunk of size zero and an empty trailer end the body; an empty body yields only this.
    return framed + "0\r\n\r\n";
}

// The most memory the process has held, in KiB.
long PeakResidentKiB(int pid)
{
    // VmHWM is the peak resident size, written as "VmHWM:    5120 kB"; stol skips the blanks and
    // stops at " kB".
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    // -1 when the status file cannot be read or has no such line.
    return -1;
}

}  // namespace

TEST(RefServer, ProvisionWritesTheAccountFileForTheOwnerOnly)
{
    // Provisioning with one publication writes the account file; its mode must be 0600, and its
    // values must match the options, the password digest and the address.
    RefServer server({.publications = {{3, "Pub", "Desc", ""}}});
    const std::string file = platform::WriterDataFolder() + platform::kAccountFileName;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(AccountValue("UserName"), "publisher");
    EXPECT_EQ(AccountValue("Password"), common::Md5HexUpper("Test pass 1"));
    EXPECT_EQ(AccountValue("Server"), server.Address());
    EXPECT_EQ(AccountValue("Publisher"), "Test Books (reference) ID7");
    std::string key;
    ASSERT_TRUE(common::Base64Decode(AccountValue("ResponseKey"), key));
    // A 32-byte response key is what OpenAnswer needs for AES-256.
    EXPECT_EQ(key.size(), 32u);
}

TEST(RefServer, ProvisionPrintsNoSecretAndReplacesTheAccount)
{
    RefServer server;
    TempDir folder;
    const std::string output = folder.File("provision.out");
    // Provisions the same database again while the server runs, with a new password, a new
    // publisher and one publication, but into another data folder, so the program's own account
    // file stays as it was.
    const std::vector<std::string> arguments = {
        "provision",   "--db",           server.DatabaseFile(), "--user",        "publisher",
        "--password",  "Other secret",   "--publisher",         "Renamed ID8",   "--server-address",
        server.Address(), "--data-folder", folder.Path(),       "--publication", "5|Five|V|Zm9vYmFyYmF6cXV4cXV1eA=="};
    std::string printed;
    ASSERT_EQ(RunProgram(RefServer::ProgramPath(), arguments, &printed, output), 0);
    // Standard error went to a file; adding it to standard output lets the checks below cover
    // both.
    printed += testsupport::ReadFile(output);
    const std::string newKey = platform::IniFile(folder.Path() + "/Orvanta/JXDWriter/account.ini")
                                   .ReadString("Account", "ResponseKey", "");
    // Neither the password, its digest, the new response key nor the publication key may appear in
    // anything the program printed.
    for (const std::string& secret : {std::string("Other secret"), common::Md5HexUpper("Other secret"), newKey,
                                      std::string("Zm9vYmFyYmF6cXV4cXV1eA==")})
        EXPECT_EQ(printed.find(secret), std::string::npos) << printed;

    // The old password no longer works; the new one does, with the added publication.
    EXPECT_TRUE(Post(server, "/GetGroups2", Credentials(server)).body.starts_with("Access denied"));
    const HttpAnswer groups =
        Post(server, "/GetGroups2", "un=publisher&pw=" + common::Md5HexUpper("Other secret"));
    // The answer lists only publication 5: "OK", the count 1, then the id, name and description of
    // each publication.
    EXPECT_EQ(groups.body, "OK\n1\n5\nFive\nV\n");
}

// --password-file keeps the password off the command line: the first line of
// the file, or of standard input for "-", without its line end.
TEST(RefServer, ProvisionTakesThePasswordFromTheFirstLineOfAFileOrStandardInput)
{
    RefServer server;
    TempDir folder;
    const struct {
        const char* contents;
        bool standardInput;
        const char* password;
    } cases[] = {
        {"Secret one\n", false, "Secret one"},
        {"Secret two\r\nnot this line\n", false, "Secret two"},
        {"  spaces kept  ", false, "  spaces kept  "},  // no line end at all
        {"From standard input\nnot this line\n", true, "From standard input"},
    };
    // Each case provisions the same database and account anew, so the digest checked afterwards
    // always belongs to the current case.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string passwordFile = folder.File("password" + std::to_string(i));
        testsupport::WriteFile(passwordFile, cases[i].contents);
        const std::vector<std::string> arguments = {
            "provision",        "--db",          server.DatabaseFile(),
            "--user",           "publisher",     "--password-file",
            cases[i].standardInput ? "-" : passwordFile, "--publisher", "Test Books (reference) ID7",
            "--server-address", server.Address(), "--data-folder", folder.Path()};
        std::string printed;
        // In the "-" case the password file is the one named last, which is fed to the program as
        // its standard input.
        ASSERT_EQ(RunProgram(RefServer::ProgramPath(), arguments, &printed, folder.File("errors"),
                             cases[i].standardInput ? passwordFile : std::string()),
                  0)
            << testsupport::ReadFile(folder.File("errors"));
        // The password must not appear in what the program printed.
        EXPECT_EQ(printed.find(cases[i].password), std::string::npos) << printed;
        const std::string digest = common::Md5HexUpper(cases[i].password);
        EXPECT_EQ(platform::IniFile(folder.Path() + "/Orvanta/JXDWriter/account.ini").ReadString("Account", "Password", ""),
                  digest)
            << cases[i].password;
        // No publications: "OK" followed by a count of 0.
        EXPECT_EQ(Post(server, "/GetGroups2", "un=publisher&pw=" + digest).body, "OK\n0\n") << cases[i].password;
    }
}

// A password file that cannot be read, or whose first line is empty, fails
// before anything is stored or written.
TEST(RefServer, ProvisionRefusesAMissingOrEmptyPasswordFile)
{
    TempDir folder;
    testsupport::WriteFile(folder.File("empty"), "");
    testsupport::WriteFile(folder.File("blank-first-line"), "\nsecond line\n");
    const struct {
        std::string passwordFile;
        std::string standardInput;
        const char* message;
    } cases[] = {
        {folder.File("missing"), "", "cannot read the password file"},
        {folder.File("empty"), "", "no password on the first line of"},
        {folder.File("blank-first-line"), "", "no password on the first line of"},
        {"-", folder.File("empty"), "no password on the first line of standard input"},
    };
    // Each case must fail with status 1 and its message, and must leave neither the database nor
    // the data folder behind.
    for (const auto& c : cases) {
        const std::string database = folder.File("refserver.sqlite");
        const std::vector<std::string> arguments = {
            "provision",        "--db",      database,  "--user",        "u",           "--password-file",
            c.passwordFile,     "--publisher", "P ID1", "--server-address", "http://h", "--data-folder",
            folder.File("data")};
        const std::string errors = folder.File("errors");
        EXPECT_EQ(RunProgram(RefServer::ProgramPath(), arguments, nullptr, errors, c.standardInput), 1)
            << c.passwordFile;
        EXPECT_NE(testsupport::ReadFile(errors).find(c.message), std::string::npos) << testsupport::ReadFile(errors);
        EXPECT_FALSE(testsupport::Exists(database)) << c.passwordFile;
        EXPECT_FALSE(testsupport::Exists(folder.File("data"))) << c.passwordFile;
        // Removed so that the next case's message check reads only what that case wrote.
        std::remove(errors.c_str());
    }
}

TEST(RefServer, BadCommandLinesAreRefused)
{
    // Each case must end with status 2 and the usage text: answers without a leading slash, with a
    // non-numeric status or an unknown escape, a base path without a leading slash, a certificate
    // without its key, a port out of range, an unknown option, a line without --db, malformed
    // publications, a provision missing its fields, both password options at once, and an empty
    // password file name.
    const std::vector<std::vector<std::string>> cases = {
        {"--db", "x.sqlite", "--answer", "GetGroups2=500"},
        {"--db", "x.sqlite", "--answer", "/GetGroups2=abc"},
        {"--db", "x.sqlite", "--answer", "/GetGroups2=200:bad \\q escape"},
        {"--db", "x.sqlite", "--base-path", "admin/"},
        {"--db", "x.sqlite", "--cert", "only-the-certificate.pem"},
        {"--db", "x.sqlite", "--port", "70000"},
        {"--db", "x.sqlite", "--no-such-option"},
        {"--port", "0"},
        {"provision", "--db", "x.sqlite", "--user", "u", "--password", "p", "--publisher", "P ID1",
         "--server-address", "http://h", "--data-folder", "d", "--publication", "x|Name|Desc|"},
        {"provision", "--db", "x.sqlite", "--user", "u", "--password", "p", "--publisher", "P ID1",
         "--server-address", "http://h", "--data-folder", "d", "--publication", "1|Two\nlines|Desc|"},
        {"provision", "--db", "x.sqlite", "--user", "u"},
        {"provision", "--db", "x.sqlite", "--user", "u", "--password", "p", "--password-file", "-",
         "--publisher", "P ID1", "--server-address", "http://h", "--data-folder", "d"},
        {"provision", "--db", "x.sqlite", "--user", "u", "--password-file", "", "--publisher", "P ID1",
         "--server-address", "http://h", "--data-folder", "d"},
    };
    TempDir folder;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<std::string>& arguments = cases[i];
        const std::string errors = folder.File("errors" + std::to_string(i));
        EXPECT_EQ(RunProgram(RefServer::ProgramPath(), arguments, nullptr, errors), 2) << arguments.back();
        EXPECT_NE(testsupport::ReadFile(errors).find("Usage:"), std::string::npos);
        // x.sqlite is a path in the working folder; no refused command line may create it.
        EXPECT_FALSE(testsupport::Exists("x.sqlite"));
    }
}

TEST(RefServer, CommandsAnswerInLines)
{
    // Publication 12 has no key; publication 40 has the key "S2V5".
    RefServer server({.publications = {{12, "A", "a", ""}, {40, "B", "b", "S2V5"}}});
    const std::string who = Credentials(server);
    // The cases run in order against one database, so each sees what the earlier ones stored:
    // pubId "12x" is not read as 12, a key once set may be set again only to the same value,
    // "K%2B1" arrives as "K+1", and hash h1 published again without update=1 answers with its
    // stored key k1.
    const struct {
        const char* command;
        std::string form;
        const char* answer;
    } cases[] = {
        {"/GetGroups2", who, "OK\n2\n12\nA\na\n40\nB\nb\n"},
        {"/GetPublicationKey", who + "&pubId=40", "OK\nS2V5\n"},
        {"/GetPublicationKey", who + "&pubId=12", "OK\nnotset\n"},
        {"/GetPublicationKey", who + "&pubId=12x", "ERROR\nUnknown publication\n"},
        {"/SetPublicationKey", who + "&pubId=12&pubKey=K%2B1", "OK\n"},
        {"/SetPublicationKey", who + "&pubId=12&pubKey=K%2B1", "OK\n"},  // the same key again
        {"/SetPublicationKey", who + "&pubId=12&pubKey=other", "ERROR\nThe publication already has a key\n"},
        {"/SetPublicationKey", who + "&pubId=41&pubKey=k", "ERROR\nUnknown publication\n"},
        {"/GetPublicationKey", who + "&pubId=12", "OK\nK+1\n"},
        {"/PublishDocument", who + "&docHash=h1&docTitle=T&docKey=k1", "OK\n1\n"},
        {"/PublishDocument", who + "&docHash=h1&docTitle=T2&docKey=k2", "Product is already published\nh1\nk1\n"},
        {"/PublishDocument", who + "&docHash=h1&docTitle=T2&docKey=k1&update=1", "OK\n1\n"},
        {"/PublishDocument", who + "&docHash=h2&update=1", "OK\n2\n"},  // an update of nothing registers it
        {"/PublishDocument", who + "&docTitle=no+hash", "ERROR\nMissing document hash\n"},
        {"/ChangeWriterPassword", who + "&newpw=short", "ERROR\nThe new password is not a password digest\n"},
        {"/GetGroups2", "un=publisher&pw=" + common::Md5HexUpper("wrong"),
         "Access denied: unknown user name or wrong password\n"},
        {"/GetDocumentKey", "un=nobody&pw=x&docHash=h1", "Access denied: unknown user name or wrong password\n"},
        {"/NoSuchCommand", who, "Not found\n"},
    };
    // A mismatch reports the command and the form that failed.
    for (const auto& c : cases)
        EXPECT_EQ(Post(server, c.command, c.form).body, c.answer) << c.command << " " << c.form;

    const std::vector<testsupport::RefDocument> documents = server.Documents();
    // h1, registered first and updated once to title T2, and h2, registered by its update.
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].title, "T2");
    EXPECT_EQ(documents[0].updates, 1);
    EXPECT_EQ(documents[1].hash, "h2");
}

TEST(RefServer, DocumentKeyAnswersAreEncipheredUnderTheResponseKey)
{
    RefServer server;
    const std::string who = Credentials(server);
    // The document key "a2V5" is stored for hash h1.
    ASSERT_EQ(Post(server, "/PublishDocument", who + "&docHash=h1&docKey=a2V5").body, "OK\n1\n");
    const std::string responseKey = AccountValue("ResponseKey");

    const std::string first = Post(server, "/GetDocumentKey", who + "&docHash=h1").body;
    const std::string second = Post(server, "/GetDocumentKey", who + "&docHash=h1").body;
    std::string plain;
    ASSERT_TRUE(OpenAnswer(first, responseKey, plain)) << first;
    // The opened answer holds "OK", the key and a last line of 1.
    EXPECT_EQ(plain, "OK\na2V5\n1\n");
    // The same plaintext sealed under a fresh nonce gives a different answer.
    EXPECT_NE(first, second);  // a fresh nonce for every answer
    ASSERT_TRUE(OpenAnswer(second, responseKey, plain));
    EXPECT_EQ(plain, "OK\na2V5\n1\n");

    // Error answers are sealed as well.
    ASSERT_TRUE(OpenAnswer(Post(server, "/GetDocumentKey", who + "&docHash=unknown").body, responseKey, plain));
    EXPECT_EQ(plain, "ERROR\nUnknown document\n");

    // A changed byte fails the tag check.
    std::string tampered = first;
    // The character always changes, to 'B' if it was 'A' and to 'A' otherwise; the altered Base64
    // text must then fail to open.
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(OpenAnswer(tampered, responseKey, plain));
}

TEST(RefServer, AdminPageEscapesEveryValue)
{
    // Quotes, ampersands and angle brackets in the publisher, the publication's name and
    // description, and a document's hash and title must all reach the page escaped.
    RefServer server({.publisher = "O'Brien & <Sons> ID9",
                      .publications = {{7, "<script>alert(1)</script>", "\"quoted\" & 'single'", ""}}});
    const std::string who = Credentials(server);
    Post(server, "/PublishDocument", who + "&docHash=h%3Cb%3E&docTitle=%3Cimg+src%3Dx%3E");

    // The credentials go in the query string of this GET.
    const HttpAnswer page = Fetch(server.Address() + "/writer_admin.jsp?" + who);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("text/html"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("<img"), std::string::npos);
    for (const char* escaped : {"&lt;script&gt;alert(1)&lt;/script&gt;", "&quot;quoted&quot; &amp; &#39;single&#39;",
                                "O&#39;Brien &amp; &lt;Sons&gt; ID9", "&lt;img src=x&gt;", "h&lt;b&gt;"})
        EXPECT_NE(page.body.find(escaped), std::string::npos) << escaped;

    // A wrong digest gets 403 and a page without the account's values.
    const HttpAnswer refused = Fetch(server.Address() + "/writer_admin.jsp?un=publisher&pw=nothing");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body.find("alert"), std::string::npos);
}

TEST(RefServer, AdminPageTakesTheAccountFieldsPosted)
{
    // With a base path, the page and the log lines carry "/admin".
    RefServer server({.basePath = "/admin"});
    const std::string digest = server.PasswordDigest();
    struct Case {
        const char* name;
        std::string form;
        std::string contentType;  // empty: a form body
        long status;
    };
    const Case cases[] = {
        {"right fields", "un=publisher&pw=" + digest, "", 200},
        {"wrong digest", "un=publisher&pw=" + common::Md5HexUpper("Other pass"), "", 403},
        {"unknown user", "un=someone&pw=" + digest, "", 403},
        {"no digest", "un=publisher", "", 403},
        {"not a form body", "un=publisher&pw=" + digest, "Content-Type: text/plain", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case posts its fields; the text/plain header makes the right fields a non-form
        // body, which is refused with 403.
        const HttpAnswer page = Fetch(server.Address() + "/writer_admin.jsp", &c.form, c.contentType);
        EXPECT_EQ(page.status, c.status);
        // Only an admitted request sees the account heading.
        EXPECT_EQ(page.body.find("<h1>Account publisher</h1>") != std::string::npos, c.status == 200) << page.body;
        EXPECT_EQ(page.body.find(digest), std::string::npos) << "the page never shows the credential";
    }
    // The log line names the user and the whole path, base path included.
    EXPECT_NE(server.Log().find("POST /admin/writer_admin.jsp user=publisher status=200\n"), std::string::npos)
        << server.Log();
    EXPECT_EQ(server.Log().find(digest), std::string::npos) << "nor does the log";
}

TEST(RefServer, StaticFilesWithAndWithoutALength)
{
    TempDir files;
    platform::CreateFolders(files.File("sealwright"));
    const std::string info = "[jxdwriter]\nVers=1.2.0.0\nUrl=http://example/setup\n";
    testsupport::WriteFile(files.File("sealwright/Update.inf"), info);
    std::string setup(1 << 20, '\0');
    // A 1 MiB pattern of varied bytes, starting with a zero byte, rather than one repeated value.
    for (std::size_t i = 0; i < setup.size(); ++i)
        setup[i] = static_cast<char>(i * 7 + i / 251);
    testsupport::WriteFile(files.File("setup.bin"), setup);

    // Once without and once with the server's --chunked switch; "?chunked=1" must send chunked
    // either way, and paths leading out of the folder, plain or percent-encoded, a folder and a
    // missing file must all give 404.
    for (const bool chunkedSwitch : {false, true}) {
        RefServer server({.staticFolder = files.Path(), .chunked = chunkedSwitch});
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        const HttpAnswer plain = Fetch(base + "/sealwright/Update.inf");
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, info);
        const HttpAnswer chunked = Fetch(base + "/setup.bin?chunked=1");
        EXPECT_EQ(chunked.body, setup);
        EXPECT_NE(chunked.headers.find("Transfer-Encoding: chunked"), std::string::npos);
        EXPECT_EQ(chunked.headers.find("Content-Length"), std::string::npos);
        const HttpAnswer sized = Fetch(base + "/setup.bin");
        EXPECT_EQ(sized.body, setup);
        // A plain request carries "Content-Length: 1048576" only while the switch is off.
        EXPECT_EQ(sized.headers.find("Content-Length: 1048576") != std::string::npos, !chunkedSwitch)
            << sized.headers;

        // Nothing outside the folder, and no folders.
        for (const char* path : {"/../refserver.sqlite", "/%2e%2e/refserver.sqlite", "/sealwright/..%2f..%2fserver.log",
                                 "/sealwright", "/missing.inf"})
            EXPECT_EQ(Fetch(base + path).status, 404) << path;
    }
}

TEST(RefServer, FixedAnswersReplaceOnlyTheirCommand)
{
    // In source, "\\n" is a backslash and an n, which the server turns into a line feed; likewise
    // "\\t" becomes a tab and "\\\\" one backslash, while "/GetPublicationKey=200:" gives an empty
    // body.
    RefServer server({.answers = {"/GetGroups2=503:line one\\nline\\ttwo\\\\", "/GetPublicationKey=200:"}});
    const std::string who = Credentials(server);
    const HttpAnswer groups = Post(server, "/GetGroups2", who);
    EXPECT_EQ(groups.status, 503);
    // The body has its escapes undone, and no line feed is added at its end.
    EXPECT_EQ(groups.body, "line one\nline\ttwo\\");
    const HttpAnswer key = Post(server, "/GetPublicationKey", who + "&pubId=1");
    EXPECT_EQ(key.status, 200);
    EXPECT_EQ(key.body, "");
    // A command without a fixed answer is handled as usual: the account has no publication 1.
    EXPECT_EQ(Post(server, "/SetPublicationKey", who + "&pubId=1&pubKey=k").body, "ERROR\nUnknown publication\n");

    // Restarts on the same port without fixed answers, so GetGroups2 answers normally again.
    server.SetAnswers({});
    EXPECT_EQ(Post(server, "/GetGroups2", who).body, "OK\n0\n");
}

TEST(RefServer, BasicAuthenticationGuardsTheCommands)
{
    // The server takes "gate:keeper" as the only Basic credentials for its commands.
    RefServer server({.basicAuth = "gate:keeper"});
    const std::string form = Credentials(server);
    // Without an Authorization header, the form credentials alone are refused with 401 and a Basic
    // challenge.
    const HttpAnswer refused = Post(server, "/GetGroups2", form);
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.headers.find("WWW-Authenticate: Basic"), std::string::npos);
    // The header value is "Basic " followed by the Base64 of "user:password".
    const HttpAnswer admitted =
        Fetch(server.Address() + "/GetGroups2", &form, "Authorization: Basic " + common::Base64Encode("gate:keeper"));
    EXPECT_EQ(admitted.status, 200);
    EXPECT_EQ(admitted.body, "OK\n0\n");
}

TEST(RefServer, LogsOneLinePerRequestWithoutThePassword)
{
    RefServer server;
    Post(server, "/GetGroups2", Credentials(server));
    // The encoded line feed in the user name must not split the log line; it shows as '?'.
    Post(server, "/GetGroups2", "un=ev%0Ail&pw=" + server.PasswordDigest());
    Fetch(server.Address() + "/writer_admin.jsp?" + Credentials(server));
    const std::string log = server.Log();
    EXPECT_NE(log.find("POST /GetGroups2 user=publisher status=200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("POST /GetGroups2 user=ev?il status=200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /writer_admin.jsp user=publisher status=200\n"), std::string::npos) << log;
    // Neither the digest nor the password may reach the log.
    EXPECT_EQ(log.find(server.PasswordDigest()), std::string::npos);
    EXPECT_EQ(log.find(server.Settings().password), std::string::npos);
}

TEST(RefServer, StopsGracefullyOnSigtermAndSigint)
{
    // Provides the provisioned database; each process below runs on that database with a port of
    // its own.
    RefServer server;  // the account and the database
    for (const int signal : {SIGTERM, SIGINT}) {
        TempDir folder;
        // Started without --port; the first line it prints is its port.
        testsupport::ChildProcess process(RefServer::ProgramPath(), {"--db", server.DatabaseFile()},
                                          folder.File("log"));
        const std::optional<std::string> port = process.ReadLine(15000);
        ASSERT_TRUE(port.has_value());
        const std::string form = Credentials(server);
        EXPECT_EQ(Fetch("http://127.0.0.1:" + *port + "/GetGroups2", &form).body, "OK\n0\n");
        ::kill(process.Pid(), signal);
        // Each signal must end the process with status 0 and leave the "stopped" line in its log.
        EXPECT_EQ(process.Wait(), 0);
        EXPECT_NE(testsupport::ReadFile(folder.File("log")).find("jxdrefserver: stopped"), std::string::npos);
    }
}

TEST(RefServer, BodiesOverOneMebibyteAreRefusedWithoutBeingKept)
{
    // The limit lies exactly at 1 MiB: a body of that size is served and one byte more is refused,
    // with and without chunked framing.
    constexpr std::size_t kMiB = 1024 * 1024;
    RefServer server;
    const std::string groups = Credentials(server);
    const std::string padded = groups + "&pad=";
    const struct {
        std::size_t size;
        bool chunked;
        const char* status;
    } cases[] = {
        {kMiB, false, "HTTP/1.1 200 OK"},           {kMiB, true, "HTTP/1.1 200 OK"},
        {kMiB + 1, false, "HTTP/1.1 413 Payload Too Large"}, {kMiB + 1, true, "HTTP/1.1 413 Payload Too Large"},
        {64 * kMiB, false, "HTTP/1.1 413 Payload Too Large"}, {64 * kMiB, true, "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto& c : cases) {
        // The credentials, "&pad=" and x's, exactly c.size bytes in all.
        const std::string body = padded + std::string(c.size - padded.size(), 'x');
        // A new connection for each case, so the follow-up below tests this very connection.
        RawClient client(server.Port());
        if (c.chunked)
            client.Send(FormHead() + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body));
        else
            client.Send(FormHead() + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto [status, answer] = client.ReadAnswer();
        EXPECT_EQ(status, c.status) << c.size << (c.chunked ? " chunked" : "");
        if (std::string(c.status).ends_with("OK")) {
            EXPECT_EQ(answer, "OK\n0\n");
        }
        // The refused body was read to its end: the connection serves the next request.
        client.Send(FormHead() + "Content-Length: " + std::to_string(groups.size()) + "\r\n\r\n" + groups);
        // The follow-up gets its answer only if the refused body was read to its end.
        EXPECT_EQ(client.ReadAnswer(), std::make_pair(std::string("HTTP/1.1 200 OK"), std::string("OK\n0\n")));
    }
    // Nothing close to 64 MiB was ever held.
    const long peak = PeakResidentKiB(server.Pid());
    EXPECT_GT(peak, 0);
    // Under 40 MiB at its peak after 64 MiB bodies: the refused bodies were dropped as they
    // arrived, not held.
    EXPECT_LT(peak, 40 * 1024);
}

TEST(RefServer, SlowClientsLeaveWorkersForTheOthers)
{
    RefServer server;
    const std::string form = Credentials(server);
    // Twelve clients send their request a byte at a time and never pause long
    // enough for the server's timeout.
    std::vector<std::unique_ptr<RawClient>> slow;
    // Each slow client sends a head that stops in the middle of an X-Slow header value.
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.Port()));
        slow.back()->Send(FormHead() + "Content-Length: " + std::to_string(form.size()) + "\r\nX-Slow: ");
    }
    std::atomic<bool> served{false};
    // Adds one byte to every slow head every 20 ms until the three normal requests have their
    // answers; served is atomic because both threads use it.
    std::thread trickle([&] {
        while (!served) {
            for (const auto& client : slow)
                client->Send("s");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Three normal requests must be answered while twelve heads stay unfinished.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Post(server, "/GetGroups2", form).body, "OK\n0\n");
    served = true;
    trickle.join();
    // The slow ones were kept waiting, not dropped: they get their answers too.
    for (const auto& client : slow) {
        // Ends the X-Slow line and the head, then sends the body that Content-Length announced.
        client->Send("\r\n\r\n" + form);
        EXPECT_EQ(client->ReadAnswer(), std::make_pair(std::string("HTTP/1.1 200 OK"), std::string("OK\n0\n")));
    }
}

TEST(RefServer, SlowHeadsHoldNoWorkerAndAreClosedAtTheirDeadline)
{
    // More clients than the server has workers, each sending one more header
    // line every two seconds: never silent for the server's timeout (5 s),
    // never done with its head.
    RefServer server;
    const std::string form = Credentials(server);
    std::vector<std::unique_ptr<RawClient>> slow;
    // 200 connections, each with a head that is never finished.
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.Port()));
        slow.back()->Send(FormHead());
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> trickling{true};
    // Every 2 s adds one header line to every head, 15 times at most; wait_for releases the mutex
    // while it waits and returns early once done is set.
    std::thread trickle([&] {
        std::unique_lock lock(mutex);
        // At most 30 s, far past the deadline of every head.
        for (int line = 0; line < 15 && !done; ++line) {
            // Offer rather than Send: the server may already have closed a client, and a blocking
            // or signalling write would stall or end the test.
            for (const auto& client : slow)
                client->Offer("X-Slow-" + std::to_string(line) + ": x\r\n");
            wake.wait_for(lock, std::chrono::seconds(2), [&] { return done; });
        }
        trickling = false;
    });

    // A request made now is answered while the slow clients still trickle.
    EXPECT_EQ(Post(server, "/GetGroups2", form).body, "OK\n0\n");
    // Answered before the trickle thread ran out of lines.
    EXPECT_TRUE(trickling) << "the request waited for the slow clients";
    // Each slow client is closed at its head's deadline, though it kept sending.
    for (const auto& client : slow)
        EXPECT_TRUE(client->ClosedByServer());
    // Still true after every close, so each close came while its client was still sending.
    EXPECT_TRUE(trickling) << "the slow clients were closed only once they stopped sending";
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the trickle thread cannot miss it between its check and its
        // wait.
        done = true;
    }
    wake.notify_all();
    trickle.join();
    // The server serves on.
    EXPECT_EQ(Post(server, "/GetGroups2", form).body, "OK\n0\n");
}

TEST(RefServer, ConnectionsThatStaySilentAreClosed)
{
    // A 200 ms timeout lets silence end a connection quickly.
    RefServer server({.timeoutMs = 200});
    const std::string form = Credentials(server);
    RawClient halfRequest(server.Port());
    // An unfinished head followed by silence must be closed.
    halfRequest.Send(FormHead());
    EXPECT_TRUE(halfRequest.ClosedByServer());

    RawClient idleAfterAnswer(server.Port());
    idleAfterAnswer.Send(FormHead() + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(idleAfterAnswer.ReadAnswer().second, "OK\n0\n");
    // A connection left idle after its answer is closed as well.
    EXPECT_TRUE(idleAfterAnswer.ClosedByServer());
}

TEST(RefServer, EveryAnswerWaitsForTheDelayAndRequestsWaitSideBySide)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kDelay = std::chrono::milliseconds(300);
    // Every answer waits 300 ms.
    RefServer server({.delayMs = 300});
    const std::string form = Credentials(server);
    std::vector<std::thread> clients;
    // Four threads post while the main thread fetches the admin page, and each request is timed
    // from its own start; the threads capture server and form by reference, which stay valid
    // because every thread is joined before the scope ends.
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            const auto start = Clock::now();
            EXPECT_EQ(Post(server, "/GetGroups2", form).body, "OK\n0\n");
            // Only a lower bound is checked: each answer took at least the delay.
            EXPECT_GE(Clock::now() - start, kDelay);
        });
    const auto start = Clock::now();
    EXPECT_EQ(Fetch(server.Address() + "/writer_admin.jsp?" + form).status, 200);
    EXPECT_GE(Clock::now() - start, kDelay);
    for (std::thread& client : clients)
        client.join();
}
