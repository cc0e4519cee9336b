/*
 * The front end of the command-line program. RunProgram handles help and version for the whole
 * program and finds the command named first. It then parses the remaining words against that
 * command's options, installs console message boxes and stop-signal handling, and runs the
 * command. Last, it folds write errors on standard output and any stop signal into the exit
 * status. Context::EachDocument runs one step per path, writes one line for each, and starts no
 * new work once a stop is requested.
 */
#include "jxd/Command.h"

#include "jxd/Output.h"
#include "platform/MessageBox.h"
#include "platform/StopSignals.h"

#include <algorithm>
#include <cstdio>

namespace jxd {
namespace {

// Every command accepts --help and -h, because AllOptions appends this option to the command's own
// list.
const OptionSpec kHelpOption{"help", 'h', false, nullptr, "show this help and exit"};

const char* const kProgramName = "jxd";

// Boxes for a program without windows: every message on standard error
// through the output (so it does not tear the progress line), every question
// with its cautious answer, no credentials prompt.
class ConsoleBoxes : public platform::MessageBoxes {
public:
    explicit ConsoleBoxes(Output& output) : m_output(output) {}

    platform::MsgResult Show(const platform::MessageRequest& request) override
    {
        m_output.Message(request.caption.empty() ? request.text : request.caption + ": " + request.text);
        // Only Ok gets a positive answer: YesNo gets No, and OkCancel and RetryCancel get Cancel,
        // so no question goes ahead.
        switch (request.buttons) {
        case platform::MsgButtons::Ok:
            return platform::MsgResult::Ok;
        case platform::MsgButtons::YesNo:
            return platform::MsgResult::No;
        case platform::MsgButtons::OkCancel:
        case platform::MsgButtons::RetryCancel:
            break;
        }
        return platform::MsgResult::Cancel;
    }

    bool AskCredentials(const platform::CredentialsRequest& request, std::string&, std::string&) override
    {
        m_output.Message(request.caption + ": " + request.text + " (jxd does not ask for credentials)");
        // False gives the caller no credentials, and nothing is read from the terminal.
        return false;
    }

private:
    Output& m_output;
};

const Command* FindCommand(std::string_view name)
{
    for (const Command& command : Commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

std::vector<OptionSpec> AllOptions(const Command& command)
{
    std::vector<OptionSpec> options = command.options;
    options.push_back(kHelpOption);
    return options;
}

std::string OptionColumn(const OptionSpec& option)
{
    // Options without a short name are indented by four spaces, so their long names line up under
    // those written as "-h, --help".
    std::string text = option.shortName ? std::string("-") + option.shortName + ", " : std::string("    ");
    text += std::string("--") + option.longName;
    if (option.takesValue)
        text += std::string("=") + option.valueName;
    return text;
}

// Writes a help or version text; the exit status: 1 when it could not be written.
int PrintTo(std::FILE* stream, const std::string& text)
{
    // fputs gives a negative value on error, and fflush reports errors still held in the buffer.
    if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0)
        return kExitDone;
    std::fprintf(stderr, "jxd: write error\n");
    return kExitSomeFailed;
}

int ProgramUsageError(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgramName, text.c_str(),
                 kProgramName);
    return kExitUsage;
}

}  // namespace

bool Arguments::Has(std::string_view name) const
{
    return std::any_of(m_options.begin(), m_options.end(), [&](const Given& given) { return given.name == name; });
}

std::string Arguments::Value(std::string_view name) const
{
    std::string value;
    for (const Given& given : m_options)
        if (given.name == name)
            value = given.value;
    return value;
}

std::vector<std::string> Arguments::Values(std::string_view name) const
{
    std::vector<std::string> values;
    for (const Given& given : m_options)
        if (given.name == name)
            values.push_back(given.value);
    return values;
}

int Context::UsageError(const std::string& text) const
{
    std::fprintf(stderr, "%s %s: %s\nTry '%s %s --help' for more information.\n", kProgramName, m_command.c_str(),
                 text.c_str(), kProgramName, m_command.c_str());
    return kExitUsage;
}

int Context::EachDocument(const std::vector<std::string>& paths,
                          const std::function<DocumentLine(std::size_t index, const std::string& path)>& one)
{
    bool allDone = true;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        DocumentLine line;
        // Once a stop is requested, each remaining path is reported as not started without calling
        // `one`, and its ok flag counts toward the status like any other line.
        if (StopRequested()) {
            line.source = paths[i];
            line.status = kStatusNotStarted;
        } else {
            line = one(i, paths[i]);
        }
        allDone = allDone && line.ok;
        m_output.Document(line);
    }
    return allDone ? kExitDone : kExitSomeFailed;
}

bool ParseArguments(const Command& command, const std::vector<std::string>& arguments, Arguments& parsed,
                    std::string& error)
{
    const std::vector<OptionSpec> options = AllOptions(command);
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // After "--", every word is an operand, and so are a lone "-" and any word not starting
        // with '-'.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.AddOperand(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            // The name ends at '=', so "--name=value" gives "name".
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            // A unique prefix of a long name stands for it, as GNU programs take it.
            const OptionSpec* match = nullptr;
            int prefixMatches = 0;
            for (const OptionSpec& option : options) {
                const std::string_view longName = option.longName;
                // An exact match wins even when it also starts a longer name: with options "in"
                // and "input", "--in" picks "in".
                if (longName == name) {
                    match = &option;
                    prefixMatches = 1;
                    break;
                }
                // An empty name, as in "--=x", prefixes nothing and so ends as an unrecognized
                // option.
                if (!name.empty() && longName.substr(0, name.size()) == name) {
                    match = &option;
                    ++prefixMatches;
                }
            }
            if (!match) {
                error = "unrecognized option '--" + name + "'";
                return false;
            }
            if (prefixMatches > 1) {
                error = "option '--" + name + "' is ambiguous";
                return false;
            }
            if (!match->takesValue) {
                if (equals != std::string::npos) {
                    error = std::string("option '--") + match->longName + "' doesn't allow an argument";
                    return false;
                }
                parsed.AddOption(match->longName, {});
            } else if (equals != std::string::npos) {
                parsed.AddOption(match->longName, word.substr(equals + 1));
            } else if (i + 1 < arguments.size()) {
                // The next word is taken as the value even when it starts with '-'.
                parsed.AddOption(match->longName, arguments[++i]);
            } else {
                error = std::string("option '--") + match->longName + "' requires an argument";
                return false;
            }
            continue;
        }
        // Short options, bundled ("-hj"); a value follows in the same word or the next.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const auto found = std::find_if(options.begin(), options.end(),
                                            [&](const OptionSpec& option) { return option.shortName == word[k]; });
            if (found == options.end()) {
                error = std::string("invalid option -- '") + word[k] + "'";
                return false;
            }
            if (!found->takesValue) {
                parsed.AddOption(found->longName, {});
                continue;
            }
            // In "-oVALUE", the rest of the word is the value of 'o', and the break below stops
            // reading that word as further options.
            if (k + 1 < word.size()) {
                parsed.AddOption(found->longName, word.substr(k + 1));
            } else if (i + 1 < arguments.size()) {
                parsed.AddOption(found->longName, arguments[++i]);
            } else {
                error = std::string("option requires an argument -- '") + word[k] + "'";
                return false;
            }
            break;
        }
    }
    return true;
}

std::string CommandHelp(const Command& command)
{
    std::string text = std::string("Usage: ") + kProgramName + " " + command.name + " " + command.usage + "\n" +
                       command.summary + "\n\n" + command.description + "\n\nOptions:\n";
    const std::vector<OptionSpec> options = AllOptions(command);
    std::size_t width = 0;
    for (const OptionSpec& option : options)
        width = std::max(width, OptionColumn(option).size());
    for (const OptionSpec& option : options) {
        const std::string column = OptionColumn(option);
        // Each help text starts two spaces past the widest column: when the widest column has 10
        // characters, a column of 4 is followed by 8 spaces.
        text += "  " + column + std::string(width - column.size() + 2, ' ') + option.help + "\n";
    }
    text += "\nExit status: 0 every document done; 1 some document failed, or the run was\n"
            "stopped by a signal; 2 bad usage or nothing to do; 3 the account or the server\n"
            "cannot be used.\n";
    return text;
}

std::string ProgramHelp()
{
    std::string text = std::string("Usage: ") + kProgramName +
                       " COMMAND [OPTION]... [ARGUMENT]...\n"
                       "Publish, inspect, verify and upgrade protected documents (.jxd) without a display.\n\n"
                       "Commands:\n";
    std::size_t width = 0;
    for (const Command& command : Commands())
        width = std::max(width, std::string_view(command.name).size());
    for (const Command& command : Commands())
        text += std::string("  ") + command.name + std::string(width - std::string_view(command.name).size() + 2, ' ') +
                command.summary + "\n";
    text += std::string("\nOptions:\n"
                        "  -h, --help     show this help and exit\n"
                        "  -V, --version  show the version and exit\n\n"
                        "'") +
            kProgramName + " COMMAND --help' tells more about a command.\n" +
            "Each document gets one line on standard output as soon as it is done:\n"
            "SOURCE, STATUS, OUTPUT and DOCUMENT-ID separated by tabs (--json: one JSON\n"
            "object per line). Messages go to standard error.\n";
    return text;
}

std::string VersionText()
{
    return std::string(kProgramName) + " (Orvanta Reelward Writer) " JXD_VERSION_TEXT "\n";
}

int RunProgram(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return ProgramUsageError("no command given");
    const std::string& first = arguments[0];
    // Help and version count only as the first word; a later "-h" is parsed as the command's own
    // option.
    if (first == "--help" || first == "-h") {
        return PrintTo(stdout, ProgramHelp());
    }
    if (first == "--version" || first == "-V") {
        return PrintTo(stdout, VersionText());
    }
    if (first == "help") {
        if (arguments.size() < 2) {
            return PrintTo(stdout, ProgramHelp());
        }
        const Command* command = FindCommand(arguments[1]);
        if (!command)
            return ProgramUsageError("unknown command '" + arguments[1] + "'");
        return PrintTo(stdout, CommandHelp(*command));
    }
    // An option placed before the command is a usage error, not an unknown command.
    if (!first.empty() && first[0] == '-')
        return ProgramUsageError("unrecognized option '" + first + "'; the command comes first");
    const Command* command = FindCommand(first);
    if (!command)
        return ProgramUsageError("unknown command '" + first + "'");

    Arguments parsed;
    std::string error;
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    Output output;
    const platform::StopSignals stopSignals;
    // The output and the stop flag are ready before parsing, since even a usage error is reported
    // through the context.
    Context context(command->name, output, stopSignals.Flag());
    if (!ParseArguments(*command, rest, parsed, error))
        return context.UsageError(error);
    if (parsed.Has("help")) {
        return PrintTo(stdout, CommandHelp(*command));
    }
    ConsoleBoxes boxes(output);
    // Messages shown while the command runs go to standard error through the output, and the boxes
    // are uninstalled when the function returns.
    const platform::ScopedMessageBoxes installed(boxes);
    int status = command->run(context, parsed);
    // A script must learn that its lines did not all arrive (a full disk, a
    // closed pipe when SIGPIPE is ignored).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        output.Message("write error on standard output");
        // Taking the maximum keeps a higher status, such as 3.
        status = std::max(status, static_cast<int>(kExitSomeFailed));
    }
    if (stopSignals.Signal() != 0) {
        output.Message(std::string("stopped by ") + platform::SignalName(stopSignals.Signal()));
        // A command marked endsBySignal keeps its own status; any other ends with 1, even when its
        // status was 3.
        return command->endsBySignal ? status : kExitSomeFailed;
    }
    return status;
}

}  // namespace jxd
