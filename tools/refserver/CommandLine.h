#pragma once
// jxdrefserver's command line:
//
//   jxdrefserver [serve] --db FILE [--port N] [--cert FILE --key FILE]
//                [--base-path PATH] [--static DIR] [--chunked]
//                [--basic-auth USER:PASSWORD] [--answer COMMAND=STATUS[:BODY]]...
//                [--delay-ms N] [--timeout-ms N]
//   jxdrefserver provision --db FILE --user U (--password-file FILE | --password P)
//                --publisher TEXT --server-address URL --data-folder DIR
//                [--publication "ID|NAME|DESCRIPTION|KEY"]...
//   jxdrefserver dump --db FILE

#include "Commands.h"
#include "Store.h"

#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace refserver {

struct ServeOptions {
    std::string database;
    int port = 0;  // 0: a free port, printed as the first line of standard output
    std::string certificateFile;  // both set: HTTPS
    std::string privateKeyFile;
    std::string basePath;       // prefix of every command path ("/admin")
    std::string staticFolder;   // files served by GET; empty: none
    bool chunked = false;       // static files without a length
    std::string basicAuth;      // "user:password" every command must carry; empty: none
    std::map<std::string, Answer> answers;  // command path -> fixed answer (tests)
    int delayMs = 0;        // a wait before every answer, as a far server has
    int answerDelayMs = 0;  // a wait after a command was carried out, before its answer goes out
    int timeoutMs = 5000;   // the longest wait for a client's next bytes, for room to send and for a whole request head
};

struct ProvisionOptions {
    std::string database;
    std::string user;
    std::string password;
    std::string passwordFile;  // set: the password is its first line ("-": standard input)
    std::string publisher;
    std::string serverAddress;
    std::string dataFolder;
    std::vector<Publication> publications;
};

struct CommandLine {
    enum class Verb { Serve, Provision, Dump, Help };
    Verb verb = Verb::Serve;
    ServeOptions serve;
    ProvisionOptions provision;
    std::string dumpDatabase;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
const char* UsageText();

// "COMMAND=STATUS[:BODY]", BODY with the escapes \n, \r, \t and \\.
std::pair<std::string, Answer> ParseAnswer(const std::string& text);
// The first line of the password file `path` ("-": `standardInput`) without its
// line end (LF or CR LF); throws std::runtime_error when it cannot be read or
// the line is empty.
std::string ReadPasswordFile(const std::string& path, std::istream& standardInput);

// "ID|NAME|DESCRIPTION|KEY" (the key may be empty or left out).
Publication ParsePublication(const std::string& text);

}  // namespace refserver
