#pragma once
// The rows of the command table that live in this folder (Publish.h has its
// own).

#include "jxd/Command.h"

namespace jxd {

Command InspectCommand();
Command VerifyCommand();
Command UpgradeCommand();
Command PublicationsCommand();
Command HistoryCommand();

}  // namespace jxd
