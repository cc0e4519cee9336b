#pragma once
// The publisher's account file as the server's operator hands it out: checked,
// taken into the writer's data folder, and tried against its server.
//
//   if (const std::string wrong = server::CheckAccountFile(chosen); !wrong.empty()) ... tell it
//   if (const std::string failed = server::ImportAccountFile(chosen); !failed.empty()) ... tell it
//   server::LoadAccount(client.Account());
//   std::string why;
//   if (!server::TryAccount(client, why)) ... the server refused it, or cannot be reached

#include <string>

namespace server {

class OrvanServer;

// Empty when `path` is an account file: a small INI file whose [Account]
// section names a user, a password digest and the address (http or https)
// of a server; otherwise what makes it none, as one sentence.
std::string CheckAccountFile(const std::string& path);

// Copies the account file at `path` to AccountFilePath(), readable by its
// owner only; an account there is replaced only by a complete copy. Empty on
// success, otherwise the reason. Checks the file first.
std::string ImportAccountFile(const std::string& path);

// Asks the server for the account's publications, a request that changes
// nothing, to learn whether it answers and accepts the account. No message
// is shown; on failure `failure` says why on one line.
bool TryAccount(OrvanServer& server, std::string& failure);

// Why the last request failed, on one line: the server client's response
// text with its line breaks made "; ", or "no answer".
std::string LastFailure(const OrvanServer& server);

}  // namespace server
