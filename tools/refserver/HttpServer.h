#pragma once
// The HTTP(S) front of the reference server: routes POSTed commands, the
// administration page and static files, applies the test answers, logs one
// line per request on standard error and stops on SIGTERM or SIGINT.

#include "CommandLine.h"

namespace refserver {

// Serves until SIGTERM or SIGINT. The port (the chosen one when 0 was given)
// is printed as the first line of standard output once the server listens.
// Gives the process exit code.
int Serve(const ServeOptions& options);

}  // namespace refserver
