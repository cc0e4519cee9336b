/*
 * Builds the table once, on the first call, from each command's row function (Publish.h and
 * Watch.h give two of them), and keeps it for the program's whole run.
 */
#include "jxd/Commands.h"

#include "jxd/Publish.h"
#include "jxd/Watch.h"

namespace jxd {

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {PublishCommand(), InspectCommand(), VerifyCommand(),
                                                  UpgradeCommand(), WatchCommand(), PublicationsCommand(),
                                                  HistoryCommand()};
    return commands;
}

}  // namespace jxd
