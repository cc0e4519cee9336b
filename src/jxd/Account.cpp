/*
 * Account and server checks for the command-line commands. RequireAccount checks that the account
 * is complete. FetchPublications asks for the publication list with the server client's message
 * boxes held back, and ProbeServer uses that harmless request to test that the server answers.
 * OpenServer runs the check, then the probe, and returns the first status other than kExitDone.
 */
#include "jxd/Account.h"

#include "common/Text.h"
#include "jxd/Command.h"
#include "jxd/Output.h"
#include "platform/MessageBox.h"
#include "core/server/AccountFile.h"
#include "core/server/OrvanServer.h"

namespace jxd {
namespace {

// Collects the rows that GetGroups2 reports, in order, as name and description pairs.
class Rows : public server::PublicationListView {
public:
    void Clear() override { names.clear(); }
    void AddRow(const std::string& name, const std::string& description) override
    {
        names.emplace_back(name, description);
    }
    std::vector<std::pair<std::string, std::string>> names;
};

}  // namespace

int RequireAccount(Context& context, const server::OrvanServer& server)
{
    if (server.HasAccount())
        return kExitDone;
    context.Out().Message("no account: " + server::AccountFilePath() +
                          " must name the user, the password digest and the server address (import the account "
                          "file your server's operator gave you with jxdwriter's \"Import account file\u2026\", "
                          "or see \"man jxdwriter\", section PUBLISHER ACCOUNT)");
    return kExitUnusable;
}

bool FetchPublications(server::OrvanServer& server, std::vector<Publication>& publications)
{
    publications.clear();
    Rows rows;
    // The guard holds messages back until the function returns.
    const HeldBackMessages quiet;
    if (!server.GetGroups2(rows))
        return false;
    const std::vector<std::string>& ids = server.PublicationIds();
    // Rows are paired with the publication ids by position, and extra rows or ids are dropped:
    // three rows and two ids give two publications.
    for (std::size_t i = 0; i < rows.names.size() && i < ids.size(); ++i)
        publications.push_back(Publication{ids[i], rows.names[i].first, rows.names[i].second});
    return true;
}

int ProbeServer(Context& context, server::OrvanServer& server)
{
    std::vector<Publication> publications;
    if (FetchPublications(server, publications))
        return kExitDone;
    context.Out().Message("cannot use the server " + server.Account().serverAddress + ": " + LastFailure(server));
    return kExitUnusable;
}

int OpenServer(Context& context, server::OrvanServer& server)
{
    const int status = RequireAccount(context, server);
    // A missing account returns its own status without any request to the server.
    return status != kExitDone ? status : ProbeServer(context, server);
}

}  // namespace jxd
