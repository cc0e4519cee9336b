#pragma once
// The commands of the jxd program and how they are carried out.
//
// A command is a row of the command table (Commands.cpp): its name, a
// one-line summary for "jxd --help", its usage and help text, the options it
// takes and the function that runs it. The dispatcher parses the command line
// (GNU style: long options with "--name VALUE" or "--name=VALUE", short ones
// bundled, "--" ends the options, options and operands in any order), answers
// "--help" itself and hands the parsed arguments to the function, whose
// result is the program's exit status.
//
//   int RunInspect(jxd::Context& context, const jxd::Arguments& arguments)
//   {
//       if (arguments.Operands().empty())
//           return context.UsageError("no file given");
//       ...
//       return jxd::kExitDone;
//   }

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jxd {

class Output;
struct DocumentLine;

// The program's exit statuses.
enum ExitStatus {
    kExitDone = 0,        // every document done (or skipped as the options said)
    kExitSomeFailed = 1,  // some document failed, or the run was stopped by a signal
    kExitUsage = 2,       // bad usage, or nothing to do
    kExitUnusable = 3     // the account or the server cannot be used (before the first document)
};

struct OptionSpec {
    const char* longName;  // without "--"
    char shortName;        // 0: none
    bool takesValue;
    const char* valueName;  // for the help text ("DIR"); null without a value
    const char* help;
};

// A parsed command line of one command.
class Arguments {
public:
    // Whether the option (long name) was given.
    bool Has(std::string_view name) const;
    // The last value given to the option; empty when not given.
    std::string Value(std::string_view name) const;
    // Every value given to a repeatable option, in order.
    std::vector<std::string> Values(std::string_view name) const;
    // The arguments that are no options, in order.
    const std::vector<std::string>& Operands() const { return m_operands; }

    void AddOption(std::string name, std::string value) { m_options.push_back({std::move(name), std::move(value)}); }
    void AddOperand(std::string operand) { m_operands.push_back(std::move(operand)); }

private:
    struct Given {
        std::string name;
        std::string value;
    };
    std::vector<Given> m_options;
    std::vector<std::string> m_operands;
};

// What a command's function is handed besides its arguments.
class Context {
public:
    Context(std::string commandName, Output& output, const std::atomic<bool>& stopFlag)
        : m_command(std::move(commandName)), m_output(output), m_stop(stopFlag)
    {
    }

    const std::string& CommandName() const { return m_command; }
    Output& Out() { return m_output; }

    // Set once SIGINT, SIGTERM or SIGHUP came: the command abandons the
    // document in progress cleanly (nothing half-written), reports it
    // ("stopped") and every document not begun ("not started"), and ends
    // with kExitSomeFailed. A second signal ends the program at once. May be
    // read from any thread.
    const std::atomic<bool>& StopFlag() const { return m_stop; }
    bool StopRequested() const { return m_stop.load(); }

    // Tells a usage fault on standard error ("jxd COMMAND: TEXT" and where to
    // find help) and gives kExitUsage.
    int UsageError(const std::string& text) const;

    // Writes the line `one` gives for each document, in order; once a stop
    // came, every document left gets a "not started" line instead. Gives
    // kExitDone when every line is ok, else kExitSomeFailed.
    int EachDocument(const std::vector<std::string>& paths,
                     const std::function<DocumentLine(std::size_t index, const std::string& path)>& one);

private:
    std::string m_command;
    Output& m_output;
    const std::atomic<bool>& m_stop;
};

struct Command {
    const char* name;
    const char* summary;      // one line, for "jxd --help"
    const char* usage;        // after "jxd NAME ": "[--json] FILE..."
    const char* description;  // paragraphs of the help text, before the options
    std::vector<OptionSpec> options;  // "--help" is added by the dispatcher
    int (*run)(Context& context, const Arguments& arguments);
    // A stop signal is how the command is meant to end (a service): its own
    // status stands instead of kExitSomeFailed.
    bool endsBySignal = false;
};

// The program's commands, in the order "jxd --help" lists them.
const std::vector<Command>& Commands();

// Parses `arguments` (the words after the command name) against the
// command's options. False, with the fault in `error`, for an unknown option,
// a missing value or a value given to an option that takes none.
bool ParseArguments(const Command& command, const std::vector<std::string>& arguments, Arguments& parsed,
                    std::string& error);

// The help text of a command, and of the program.
std::string CommandHelp(const Command& command);
std::string ProgramHelp();
std::string VersionText();

// The program's entry: the words after the program name; gives the exit
// status.
int RunProgram(const std::vector<std::string>& arguments);

}  // namespace jxd
