#include "jxd/Publish.h"

#include "jxd/Output.h"

namespace jxd {
namespace {

int RunPublish(Context& context, const Arguments&)
{
    context.Out().Message("publish: not available in this build yet");
    return kExitUsage;
}

}  // namespace

Command PublishCommand()
{
    return Command{"publish",
                   "protect Flash movies and register them with the server",
                   "[OPTION]... FILE.swf...",
                   "Protects each FILE.swf into a .jxd document and registers it with the server.",
                   {},
                   &RunPublish};
}

}  // namespace jxd
