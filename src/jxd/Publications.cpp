// "jxd publications": the account's publications.

#include "jxd/Account.h"
#include "jxd/Command.h"
#include "jxd/Commands.h"
#include "jxd/Output.h"
#include "core/server/OrvanServer.h"

namespace jxd {
namespace {

// Accepts 1 to 18 ASCII digits only, so std::stoll below cannot overflow: the largest 18-digit
// value, 999999999999999999, is under the int64 limit. An id "17" becomes a JSON number; "a17",
// "-5" or a 19-digit id stays text.
bool IsDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Prints one Record line per publication, in the order FetchPublications returns them. The account
// must be usable (RequireAccount) before the list is fetched. A stop ends the list early; the exit
// status still depends only on whether every key question was answered.
int RunPublications(Context& context, const Arguments& arguments)
{
    if (!arguments.Operands().empty())
        return context.UsageError("unexpected argument '" + arguments.Operands().front() + "'");
    context.Out().SetJson(arguments.Has("json"));
    server::OrvanServer server;
    if (const int status = RequireAccount(context, server); status != kExitDone)
        return status;
    std::vector<Publication> publications;
    if (!FetchPublications(server, publications)) {
        context.Out().Message("cannot use the server " + server.Account().serverAddress + ": " +
                              LastFailure(server));
        return kExitUnusable;
    }
    bool allKnown = true;
    for (const Publication& publication : publications) {
        if (context.StopRequested())
            break;
        std::vector<Field> fields;
        fields.push_back(IsDecimal(publication.id) ? Field::Number("id", std::stoll(publication.id))
                                                   : Field::Text("id", publication.id));
        fields.push_back(Field::Text("name", publication.name));
        fields.push_back(Field::Text("description", publication.description));
        // Whether the publication has its key already; the key itself is
        // never shown.
        bool answered = false;
        {
            const HeldBackMessages quiet;
            // The answer lands in server.docKey: a non-empty key means the publication has one.
            answered = server.GetPublicationKey(publication.id);
        }
        if (answered) {
            fields.push_back(Field::Flag("has_key", !server.docKey.empty()));
        } else {
            context.Out().Message("cannot tell whether publication " + publication.id +
                                  " has a key: " + LastFailure(server));
            // The text form prints "unknown", matching the command's help; the Null kind marks the
            // value for the JSON form.
            fields.push_back(Field{"has_key", "unknown", Field::Kind::Null});
            allKnown = false;
        }
        // Overwrites the key's bytes before clearing, so the reused string keeps no copy of the
        // key across iterations or after the loop, since clear() keeps its storage.
        server.docKey.assign(server.docKey.size(), '\0');
        server.docKey.clear();
        context.Out().Record(fields);
    }
    // Any unanswered key question gives kExitSomeFailed, which the help gives as exit status 1.
    return allKnown ? kExitDone : kExitSomeFailed;
}

}  // namespace

Command PublicationsCommand()
{
    return Command{
        "publications",
        "list the account's publications",
        "[--json]",
        "Lists the publications of the account, one line each: ID, NAME, DESCRIPTION\n"
        "and HAS-KEY (\"true\" when the publication has its key already, \"false\" when\n"
        "the first document published for it will set one; \"unknown\" when the server\n"
        "did not say, which makes the exit status 1), separated by tabs. With --json:\n"
        "{\"id\":17,\"name\":\"...\",\"description\":\"...\",\"has_key\":true} per line.",
        {{"json", 'j', false, nullptr, "one JSON object per publication instead of tab-separated fields"}},
        &RunPublications};
}

}  // namespace jxd
