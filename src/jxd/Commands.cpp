#include "jxd/Commands.h"

#include "jxd/Publish.h"

namespace jxd {

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {PublishCommand(), InspectCommand(), VerifyCommand(),
                                                  UpgradeCommand(), PublicationsCommand(), HistoryCommand()};
    return commands;
}

}  // namespace jxd
