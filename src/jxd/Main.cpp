// Program entry of jxd, the writer's command-line program: publish, inspect,
// verify and upgrade protected documents without a display. Links no Qt.

#include "jxd/Command.h"
#include "platform/FileDescriptor.h"
#include "core/server/ServerConfig.h"

#include <clocale>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    std::setlocale(LC_ALL, "");
    // Numbers and texts are written by the program itself; only the
    // character type follows the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    // The settings file is the window program's: what the window last used,
    // and its proxy.
    server::SetSettingsProgramName("jxdwriter");
    try {
        return jxd::RunProgram(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "jxd: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "jxd: unknown error" << std::endl;
    }
    return jxd::kExitSomeFailed;
}
