#pragma once
// Setting up an account for the writer, and reading the store back.

#include "CommandLine.h"

#include <iosfwd>

namespace refserver {

// Creates or replaces the account and its publications, with a new response
// key, and writes the writer's account file (owner-only) into the data
// folder. Reports on `out` what was done, never a password, digest or key.
void Provision(const ProvisionOptions& options, std::ostream& out);

// One line per publication and per document of every account:
//   publication <TAB> user <TAB> id <TAB> name <TAB> description <TAB> key
//   document <TAB> user <TAB> id <TAB> hash <TAB> key <TAB> title <TAB> openlimit <TAB> validity
//            <TAB> checkat <TAB> expire_after <TAB> groups <TAB> printcode <TAB> updates
// with tab, line feed, carriage return and backslash escaped as \t \n \r \\.
void Dump(const std::string& database, std::ostream& out);

}  // namespace refserver
