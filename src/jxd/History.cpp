// "jxd history": what the publish runs of this user did, from the publish
// ledger. It answers what a publisher is asked when a reader reports a
// document id: which source it was made from, when, for which publication,
// with which rights, and where the document went. Nothing is sent to the
// server, and the ledger is only read.

#include "core/publish/PublishLedger.h"
#include "jxd/Command.h"
#include "jxd/Commands.h"
#include "jxd/Output.h"
#include "platform/Paths.h"

#include <ctime>
#include <limits>

namespace jxd {
namespace {

// A document id as the server gives them: 1 to 2147483647.
bool ParseDocumentId(const std::string& text, std::int32_t& id)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value < 1 || value > std::numeric_limits<std::int32_t>::max())
        return false;
    id = static_cast<std::int32_t>(value);
    return true;
}

// Seconds since 1970 as local time in ISO 8601 with the offset from UTC:
// "2026-03-14T09:26:53+01:00".
std::string LocalTime(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local))
        return std::to_string(seconds);
    char text[40] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return std::to_string(seconds);
    std::string stamp = text;
    // "+0100" becomes "+01:00".
    if (stamp.size() >= 5)
        stamp.insert(stamp.size() - 2, ":");
    return stamp;
}

Field OptionalText(const std::string& key, const std::string& text)
{
    return text.empty() ? Field::None(key) : Field::Text(key, text);
}

DocumentLine HistoryLine(const core::LedgerEntry& entry)
{
    using State = core::LedgerEntry::State;
    DocumentLine line;
    line.source = entry.source;
    line.status = core::LedgerStateName(entry.state);
    line.ok = entry.state == State::Done;
    // Only a document that was named stands at its output.
    if (entry.state == State::Done)
        line.output = entry.output;
    if (entry.documentId != 0)
        line.documentId = std::to_string(entry.documentId);
    line.fields.push_back(Field::Text("started", LocalTime(entry.started)));
    line.fields.push_back(entry.finished != 0 ? Field::Text("finished", LocalTime(entry.finished))
                                              : Field::None("finished"));
    line.fields.push_back(OptionalText("publication", entry.publication));
    line.fields.push_back(Field::Text("title", entry.title));
    line.fields.push_back(Field::Text("rights", entry.rights));
    line.fields.push_back(Field::Text("hash", entry.sourceHash));
    line.fields.push_back(OptionalText("reason", entry.failure));
    return line;
}

int RunHistory(Context& context, const Arguments& arguments)
{
    std::int32_t documentId = 0;
    if (arguments.Has("id") && !ParseDocumentId(arguments.Value("id"), documentId))
        return context.UsageError("--id takes a document id, a number from 1 to " +
                                  std::to_string(std::numeric_limits<std::int32_t>::max()));
    context.Out().SetJson(arguments.Has("json"));
    std::vector<std::string> paths;
    for (const std::string& operand : arguments.Operands())
        paths.push_back(platform::AbsolutePath(operand));

    core::PublishLedger ledger(core::PublishLedger::DefaultPath(), core::PublishLedger::Mode::Read);
    // Line by line as the ledger is read: the history of a whole catalogue
    // is never held at once.
    std::size_t found = 0;
    ledger.EachInHistory(documentId, paths, [&](const core::LedgerEntry& entry) {
        if (context.StopRequested())
            return false;
        context.Out().Document(HistoryLine(entry));
        ++found;
        return true;
    });
    if (!ledger.Problem().empty()) {
        context.Out().Message(ledger.Problem());
        return kExitSomeFailed;
    }
    if (context.StopRequested())
        return kExitSomeFailed;
    if (found != 0)
        return kExitDone;
    if (documentId == 0 && paths.empty())
        context.Out().Message("nothing was published yet");
    else
        context.Out().Message("no published document matches");
    return kExitSomeFailed;
}

}  // namespace

Command HistoryCommand()
{
    return Command{
        "history",
        "tell what was published: which source, when, for which publication",
        "[--json] [--id N] [FILE]...",
        "Reads the publish ledger, where each publish run of this user notes every\n"
        "document before it is registered and when it is done, and prints one line\n"
        "per document, newest first: all of them, or those whose document id is N\n"
        "(--id) or whose source or document is one of the FILEs. Nothing is sent to\n"
        "the server.\n\n"
        "The line of a document: SOURCE, STATE, OUTPUT (the document, once it stands\n"
        "there) and DOCUMENT-ID, then KEY=VALUE fields: started and finished (local\n"
        "time, ISO 8601), publication (its id; empty for none), title, rights (as\n"
        "registered), hash (of the source) and reason (why it failed). STATE is done\n"
        "(the document stands at OUTPUT), registered (the server numbered it; the next\n"
        "run of the same command finishes it), registering (the registration was\n"
        "sent; no answer was heard) or failed.\n\n"
        "When no document matches, the exit status is 1.",
        {{"id", 0, true, "N", "the documents the server numbered N"},
         {"json", 'j', false, nullptr, "one JSON object per document instead of tab-separated fields"}},
        &RunHistory};
}

}  // namespace jxd
