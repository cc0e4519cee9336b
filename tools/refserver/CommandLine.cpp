/*
 * Turns the argument list, without the program name, into a CommandLine. The first argument picks
 * the verb; "serve" or any option there means serving. CollectOptions checks every argument
 * against that verb's rule table and gathers the name and value pairs into a multimap. ServeFrom
 * and ProvisionFrom then take values out of it, parse numbers within their ranges and check which
 * options go together. Every usage fault throws UsageError with a message naming the option.
 * ReadPasswordFile reads the password that --password-file names; the parse itself only keeps the
 * file name.
 */
#include "CommandLine.h"

#include "Escapes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace refserver {
namespace {

bool HasLineBreak(const std::string& text)
{
    // Both a carriage return and a line feed count, so a CR LF pair or a lone CR is caught as
    // well.
    return text.find_first_of("\r\n") != std::string::npos;
}

// from_chars must use up the whole text, so "", " 80", "+80" and "80x" are all refused, and so is
// a value too large for int. A value that parses but lies outside [low, high] is refused too: "-1"
// for --port parses to -1, which is below 0.
int ParseNumber(const std::string& text, int low, int high, const std::string& what)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < low || value > high)
        throw UsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ": " + text);
    return value;
}

// The options of one verb: which take a value and which may come again.
struct OptionRule {
    // Matched exactly, dashes included.
    const char* name;
    // When set, the next argument is taken as the value even if it begins with "--".
    bool takesValue;
    // Only repeatable options may occur more than once; the others are refused the second time.
    bool repeatable;
};

const OptionRule kServeOptions[] = {
    {"--db", true, false},        {"--port", true, false},       {"--cert", true, false},
    {"--key", true, false},       {"--base-path", true, false},  {"--static", true, false},
    {"--chunked", false, false},  {"--basic-auth", true, false}, {"--answer", true, true},
    {"--delay-ms", true, false},  {"--timeout-ms", true, false}, {"--answer-delay-ms", true, false},
};
const OptionRule kProvisionOptions[] = {
    {"--db", true, false},         {"--user", true, false},           {"--password", true, false},
    {"--password-file", true, false}, {"--publisher", true, false},   {"--server-address", true, false},
    {"--data-folder", true, false}, {"--publication", true, true},
};
const OptionRule kDumpOptions[] = {{"--db", true, false}};

using Values = std::multimap<std::string, std::string>;

// From `first` on, every argument must be a known option name or the value that follows one, so a
// stray word is reported as an unknown option. For example, ["serve", "--db", "x", "--chunked"]
// with first 1 gives {"--db": "x", "--chunked": ""}.
template <std::size_t N>
Values CollectOptions(const std::vector<std::string>& arguments, std::size_t first, const OptionRule (&rules)[N])
{
    Values values;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const OptionRule* rule = std::find_if(std::begin(rules), std::end(rules),
                                              [&](const OptionRule& r) { return name == r.name; });
        if (rule == std::end(rules))
            throw UsageError("unknown option " + name);
        // The count is taken before this occurrence is stored, so it sees only the earlier ones.
        if (!rule->repeatable && values.count(name))
            throw UsageError(name + " given twice");
        if (!rule->takesValue) {
            // A flag stores an empty value; callers test its presence with count, not its value.
            values.emplace(name, "");
            continue;
        }
        if (i + 1 == arguments.size())
            throw UsageError(name + " needs a value");
        // The pre-increment skips the value, so the loop's ++i lands on the next option name.
        values.emplace(name, arguments[++i]);
    }
    return values;
}

// A missing option and one given with an empty value both come back empty. Callers that must tell
// them apart use count.
std::string Optional(const Values& values, const std::string& name)
{
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

// An option given with an empty value passes; callers check emptiness where it matters.
std::string Required(const Values& values, const std::string& name)
{
    const auto found = values.find(name);
    if (found == values.end())
        throw UsageError(name + " is required");
    return found->second;
}

// Values with equal keys stay in the order they were inserted, so the list follows the command
// line.
std::vector<std::string> All(const Values& values, const std::string& name)
{
    std::vector<std::string> list;
    const auto [begin, end] = values.equal_range(name);
    for (auto it = begin; it != end; ++it)
        list.push_back(it->second);
    return list;
}

// Options left out keep the ServeOptions defaults: port 0 and a timeout of 5000 ms.
ServeOptions ServeFrom(const Values& values)
{
    ServeOptions o;
    o.database = Required(values, "--db");
    // Port 0 is allowed: it asks for a free port.
    if (values.count("--port"))
        o.port = ParseNumber(Required(values, "--port"), 0, 65535, "--port");
    o.certificateFile = Optional(values, "--cert");
    o.privateKeyFile = Optional(values, "--key");
    if (o.certificateFile.empty() != o.privateKeyFile.empty())
        throw UsageError("--cert and --key go together");
    o.basePath = Optional(values, "--base-path");
    // "/admin" passes. "admin", "/admin/" and "/" (which ends in a slash) are refused.
    if (!o.basePath.empty() && (o.basePath.front() != '/' || o.basePath.back() == '/'))
        throw UsageError("--base-path must begin with \"/\" and not end with one: " + o.basePath);
    o.staticFolder = Optional(values, "--static");
    o.chunked = values.count("--chunked") != 0;
    o.basicAuth = Optional(values, "--basic-auth");
    // Tested with count because an empty value looks the same as a missing one; an empty value has
    // no colon and so is refused.
    if (values.count("--basic-auth") && o.basicAuth.find(':') == std::string::npos)
        throw UsageError("--basic-auth needs USER:PASSWORD");
    // map::insert keeps an entry that is already there, so when two --answer options name the same
    // command, the first one wins.
    for (const std::string& text : All(values, "--answer"))
        o.answers.insert(ParseAnswer(text));
    if (values.count("--delay-ms"))
        o.delayMs = ParseNumber(Required(values, "--delay-ms"), 0, 60000, "--delay-ms");
    if (values.count("--answer-delay-ms"))
        o.answerDelayMs = ParseNumber(Required(values, "--answer-delay-ms"), 0, 60000, "--answer-delay-ms");
    if (values.count("--timeout-ms"))
        o.timeoutMs = ParseNumber(Required(values, "--timeout-ms"), 1, 600000, "--timeout-ms");
    return o;
}

ProvisionOptions ProvisionFrom(const Values& values)
{
    ProvisionOptions o;
    o.database = Required(values, "--db");
    o.user = Required(values, "--user");
    // The password from a file (or standard input) keeps it off the command
    // line, where every user of the machine can read it; --password stays for
    // the scripts that give it there.
    if (values.count("--password") && values.count("--password-file"))
        throw UsageError("give --password or --password-file, not both");
    // "-" passes here and means standard input; only an empty name is refused.
    if (values.count("--password-file")) {
        o.passwordFile = Required(values, "--password-file");
        if (o.passwordFile.empty())
            throw UsageError("--password-file needs a file name, or - for standard input");
    } else {
        // With neither option given, this throws "--password is required".
        o.password = Required(values, "--password");
    }
    o.publisher = Required(values, "--publisher");
    o.serverAddress = Required(values, "--server-address");
    o.dataFolder = Required(values, "--data-folder");
    if (o.user.empty())
        throw UsageError("--user must not be empty");
    // The answers are read line by line, so no stored text may break a line.
    for (const std::string* text : {&o.user, &o.publisher, &o.serverAddress})
        if (HasLineBreak(*text))
            throw UsageError("a line break cannot be stored: " + *text);
    for (const std::string& text : All(values, "--publication"))
        o.publications.push_back(ParsePublication(text));
    return o;
}

}  // namespace

// The command is the text before the first '='. The status runs from there to the first ':' after
// it, and the body is the rest, unescaped. For example, "/GetGroups2=500:no\\n" gives
// "/GetGroups2", status 500 and the body "no" plus a line feed. "/X=200" and "/X=200:" both give
// an empty body.
std::pair<std::string, Answer> ParseAnswer(const std::string& text)
{
    const std::size_t equals = text.find('=');
    // The npos test comes first, so front() is never reached for empty text, which has no '='.
    if (equals == std::string::npos || equals == 0 || text.front() != '/')
        throw UsageError("--answer needs COMMAND=STATUS[:BODY] with COMMAND beginning with \"/\": " + text);
    const std::size_t colon = text.find(':', equals);
    const std::size_t statusEnd = colon == std::string::npos ? text.size() : colon;
    const std::string status = text.substr(equals + 1, statusEnd - equals - 1);
    Answer answer;
    answer.status = ParseNumber(status, 100, 599, "the status of --answer");
    if (colon != std::string::npos && !BackslashUnescape(text.substr(colon + 1), answer.body))
        throw UsageError("the body of --answer has an escape other than \\n \\r \\t \\\\: " + text);
    return {text.substr(0, equals), answer};
}

// Only the first line is read. The file is opened in binary mode, so a CR before the LF survives
// getline and is removed here: "secret\r\n" gives "secret".
std::string ReadPasswordFile(const std::string& path, std::istream& standardInput)
{
    std::ifstream file;
    std::istream* in = &standardInput;
    const std::string name = path == "-" ? std::string("standard input") : path;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file)
            throw std::runtime_error("cannot read the password file " + path + ": " + std::strerror(errno));
        in = &file;
    }
    std::string password;
    // getline also fails on an empty file, but it sets eof then. That case falls through to the
    // empty-password error below; only a stream error throws here.
    if (!std::getline(*in, password) && !in->eof())
        throw std::runtime_error("cannot read the password from " + name);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        throw std::runtime_error("no password on the first line of " + name);
    return password;
}

// The text is split at every '|', so no field may contain one. "7|News|Daily" gives three fields
// and an empty key. "7|News|Daily|K1" sets the key to K1. Five or more fields are refused.
Publication ParsePublication(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(text.substr(start, bar - start));
    fields.push_back(text.substr(start));
    if (fields.size() < 3 || fields.size() > 4 || HasLineBreak(text))
        throw UsageError("--publication needs \"ID|NAME|DESCRIPTION|KEY\" on one line: " + text);
    Publication p;
    p.id = ParseNumber(fields[0], 1, 999999999, "a publication id");
    p.name = fields[1];
    p.description = fields[2];
    if (fields.size() == 4)
        p.key = fields[3];
    return p;
}

// An empty list falls through to serving with no options, which then fails for want of --db. Help
// is recognised only as the first argument.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    std::size_t first = 0;
    const std::string verb = arguments.empty() ? std::string() : arguments[0];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        line.verb = CommandLine::Verb::Help;
        return line;
    }
    if (verb == "provision") {
        line.verb = CommandLine::Verb::Provision;
        line.provision = ProvisionFrom(CollectOptions(arguments, 1, kProvisionOptions));
    } else if (verb == "dump") {
        line.verb = CommandLine::Verb::Dump;
        line.dumpDatabase = Required(CollectOptions(arguments, 1, kDumpOptions), "--db");
    } else {
        // A first argument other than "serve" is kept as the first option, so "jx --db f" serves
        // and an unknown word is reported as an unknown option.
        first = verb == "serve" ? 1 : 0;
        line.serve = ServeFrom(CollectOptions(arguments, first, kServeOptions));
    }
    return line;
}

// The text repeats the option tables and checks above by hand; nothing derives it from them.
const char* UsageText()
{
    return "Usage:\n"
           "  jxdrefserver [serve] --db FILE [--port N] [--cert FILE --key FILE] [--base-path PATH]\n"
           "               [--static DIR] [--chunked] [--basic-auth USER:PASSWORD]\n"
           "               [--answer COMMAND=STATUS[:BODY]]... [--delay-ms N] [--timeout-ms N]\n"
           "               [--answer-delay-ms N]\n"
           "      Serves the administration commands on 127.0.0.1 (HTTPS with --cert and --key).\n"
           "      --port 0 or none: a free port, printed as the first line of standard output.\n"
           "      Requests are served side by side; a request body may hold at most 1 MiB (413 beyond).\n"
           "      --delay-ms N waits N milliseconds before every answer, as a far server does.\n"
           "      --answer-delay-ms N waits N milliseconds after carrying out a command, before its\n"
           "      answer goes out (an answer the client may never get).\n"
           "      --timeout-ms N (default 5000) closes a connection whose client sends nothing or takes\n"
           "      nothing for that long, or has not sent a whole request head that long after it\n"
           "      connected or had its previous answer.\n"
           "      --static DIR serves the folder's files by GET; --chunked (or ?chunked=1) sends them\n"
           "      without a length. --answer makes a command answer STATUS with BODY (escapes \\n \\r\n"
           "      \\t \\\\), for tests. --basic-auth makes every command need HTTP Basic credentials.\n"
           "  jxdrefserver provision --db FILE --user U (--password-file FILE | --password P)\n"
           "               --publisher TEXT --server-address URL --data-folder DIR\n"
           "               [--publication \"ID|NAME|DESCRIPTION|KEY\"]...\n"
           "      Creates or replaces an account and its publications, and writes the writer's account\n"
           "      file DIR/Orvanta/JXDWriter/account.ini.\n"
           "      --password-file FILE takes the password from the first line of FILE (- for standard\n"
           "      input), without its line end; --password P puts it on the command line, where other\n"
           "      users of the machine can see it.\n"
           "  jxdrefserver dump --db FILE\n"
           "      Prints every account's publications and documents, one per line, tab-separated\n"
           "      (tab, line feed, carriage return and backslash written \\t \\n \\r \\\\).\n";
}

}  // namespace refserver
