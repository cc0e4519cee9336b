// jxdrefserver: the reference administration server for the tests and the
// demo (see CommandLine.h for its command line).

#include "CommandLine.h"
#include "HttpServer.h"
#include "Provision.h"
#include "platform/FileDescriptor.h"

#include <exception>
#include <iostream>

// Exit codes: whatever Serve returns passes through, 0 for the other verbs on success, 2 for a
// usage error and 1 for any other exception.
int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    using refserver::CommandLine;
    try {
        // argv[0] is left out, so the parser sees only the arguments, and it may throw UsageError.
        const CommandLine line = refserver::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        switch (line.verb) {
        case CommandLine::Verb::Help:
            std::cout << refserver::UsageText();
            return 0;
        case CommandLine::Verb::Provision: {
            refserver::ProvisionOptions options = line.provision;
            if (!options.passwordFile.empty())
                options.password = refserver::ReadPasswordFile(options.passwordFile, std::cin);
            refserver::Provision(options, std::cout);
            return 0;
        }
        case CommandLine::Verb::Dump:
            refserver::Dump(line.dumpDatabase, std::cout);
            return 0;
        case CommandLine::Verb::Serve:
            return refserver::Serve(line.serve);
        }
    } catch (const refserver::UsageError& e) {
        // The message comes first, then a blank line and the full usage text.
        std::cerr << "jxdrefserver: " << e.what() << "\n\n" << refserver::UsageText();
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "jxdrefserver: " << e.what() << std::endl;
        return 1;
    }
    // Reached only if the verb matches none of the switch's cases.
    return 1;
}
