#pragma once
// "jxd publish": the publish run, unattended.

#include "jxd/Command.h"

namespace jxd {

Command PublishCommand();

}  // namespace jxd
