#pragma once
// "jxd watch": publishes the movies dropped into a folder, as they arrive.

#include "jxd/Command.h"

namespace jxd {

Command WatchCommand();

}  // namespace jxd
