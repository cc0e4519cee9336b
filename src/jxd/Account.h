#pragma once
// The account and the server, for the commands that talk to the server.
//
// The server client (server::OrvanServer) reads everything at construction:
// the account file "account.ini" in the writer's data folder
// ($XDG_CONFIG_HOME/Orvanta/JXDWriter/, the same as the window's), the
// settings file beside it (OrvanServer::SettingsFile(): the "Settings"
// section the window last used, and the "Connection" section with the proxy)
// and the builder library. jxd never asks for anything: a missing account is
// exit status 3.
//
//   server::OrvanServer server;
//   if (const int status = jxd::OpenServer(context, server); status != jxd::kExitDone)
//       return status;                      // 3, the reason told on standard error
//   ... server.GetDocumentKey(...) ...

#include "core/server/AccountFile.h"
#include "platform/MessageBox.h"

#include <string>
#include <vector>

namespace server {
class OrvanServer;
}

namespace jxd {

class Context;

// kExitDone when the account file names a user, a password and a server;
// otherwise tells how to set one up and gives kExitUnusable.
int RequireAccount(Context& context, const server::OrvanServer& server);

// Sends one request that changes nothing (the publication list) to learn
// that the server answers and accepts the account. kExitDone, or the reason
// told in one message and kExitUnusable. The messages the request itself
// would show are folded into that one.
int ProbeServer(Context& context, server::OrvanServer& server);

// A publication of the account, as GetGroups2 lists it.
struct Publication {
    std::string id;
    std::string name;
    std::string description;
};

// The account's publications. False when the server cannot be reached or
// refuses the account; the reason is then LastFailure(server). Shows no
// message: the request's own messages are held back.
bool FetchPublications(server::OrvanServer& server, std::vector<Publication>& publications);

// While it lives, the messages the server client would show on this thread
// are held back (every question takes its cautious answer): the caller tells
// the outcome itself, from LastFailure.
class HeldBackMessages {
public:
    HeldBackMessages() : m_note(platform::MessageNote::Mode::Hold) {}

private:
    platform::MessageNote m_note;
};

// RequireAccount, then ProbeServer.
int OpenServer(Context& context, server::OrvanServer& server);

// Why the last request failed, on one line (core/server/AccountFile.h).
using server::LastFailure;

}  // namespace jxd
