// "jxd verify": asks the server for each document's key by its hash and opens
// the document with it, authenticating every record.

#include "jxd/Account.h"
#include "jxd/Command.h"
#include "jxd/Commands.h"
#include "jxd/DocumentFacts.h"
#include "jxd/Output.h"
#include "core/server/OrvanServer.h"
#include "core/upgrade/DocumentHeader.h"
#include "core/upgrade/ReaderLibrary.h"

#include <cstring>

namespace jxd {
namespace {

constexpr std::int32_t kOldestReadable = 4;

// The reader library's results (KvqLib.h).
enum ReaderResult : std::int32_t {
    kReadOk = 0,
    kCannotRead = 1,
    kNoDocument = 2,
    kOtherVersion = 3,
    kDamaged = 4,
    kWrongKeyOrChanged = 5,
    kOutOfMemory = 7,
};

const char* const kStatusOk = "ok";
const char* const kStatusNotRegistered = "not registered";
const char* const kStatusWrongKey = "key does not open it";
const char* const kStatusDamaged = "damaged";

DocumentLine Verify(Context& context, upgrade::ReaderLibrary& reader, server::OrvanServer& server, const std::string& path)
{
    DocumentLine line;
    line.source = path;
    PlainHeaderFacts facts;
    std::string error;
    if (!ReadPlainHeader(path, facts, error)) {
        line.status = error;
        return line;
    }
    line.documentId = DocumentIdOf(facts.rightsSummary);
    if (facts.formatVersion < kOldestReadable || facts.formatVersion > upgrade::kCurrentFormatVersion) {
        line.status = "format version " + std::to_string(facts.formatVersion) + " cannot be verified";
        return line;
    }
    if (!reader.LoadDocumentInfo(path) || reader.DocumentHash().empty()) {
        // The plain header is there but the information record is not.
        line.status = kStatusDamaged;
        return line;
    }
    const std::string hash = reader.DocumentHash();
    const std::uint64_t contentSize = reader.InfoContentSize();
    line.fields.push_back(Field::Text("hash", hash));

    core::KeyBuffer keyBuffer{};
    std::int32_t registeredId = 0;
    if (!server.GetDocumentKey(hash, reinterpret_cast<std::uint8_t*>(keyBuffer.keyText), registeredId)) {
        // The server's own enciphered answer without the key: it knows no
        // document of that hash. Anything else is the transport's fault.
        if (server.DocumentKeyAnswered() && server.ResponseText().rfind("Failed to get document key.", 0) == 0)
            line.status = kStatusNotRegistered;
        else
            line.status = "server error: " + LastFailure(server);
        return line;
    }
    line.fields.push_back(Field::Number("registered_id", registeredId));

    // Every record is authenticated as it is read; the content goes nowhere.
    // Any record that opened under the key (content handed out, or the
    // settings record) proves the key right: a later failure is the
    // document's, not the key's.
    std::uint64_t done = 0;
    const std::int32_t result = reader.CheckDocument(path, keyBuffer, [&](std::uint32_t size) {
        done += size;
        if (contentSize > 0)
            context.Out().Progress(static_cast<int>(done * 100 / contentSize));
        return !context.StopRequested();
    });
    // Nothing handed out: the key may still have opened the settings record,
    // the first of all, which proves it right; then the document is at fault.
    const bool keyOpened = done > 0 || (result == kWrongKeyOrChanged && reader.CheckKey(path, keyBuffer) == kReadOk);
    std::memset(&keyBuffer, 0, sizeof keyBuffer);
    switch (result) {
    case kReadOk:
        line.ok = true;
        line.status = kStatusOk;
        break;
    case upgrade::ReaderLibrary::kReaderStopped:
        line.status = context.StopRequested() ? kStatusStopped : "cannot read";
        break;
    case kWrongKeyOrChanged:
        line.status = keyOpened ? kStatusDamaged : kStatusWrongKey;
        break;
    case kDamaged:
    case kNoDocument:
        line.status = kStatusDamaged;
        break;
    case kOtherVersion:
        line.status = "format version " + std::to_string(facts.formatVersion) + " cannot be verified";
        break;
    case kOutOfMemory:
        line.status = "out of memory";
        break;
    case kCannotRead:
    default:
        line.status = "cannot read";
        break;
    }
    return line;
}

int RunVerify(Context& context, const Arguments& arguments)
{
    const std::vector<std::string>& paths = arguments.Operands();
    if (paths.empty())
        return context.UsageError("no document named");
    context.Out().SetJson(arguments.Has("json"));
    server::OrvanServer server;
    if (const int status = OpenServer(context, server); status != kExitDone)
        return status;
    upgrade::ReaderLibrary reader;
    if (!reader.LoadReaderLibrary(nullptr))
        return kExitSomeFailed;
    return context.EachDocument(paths, [&](std::size_t index, const std::string& path) {
        context.Out().BeginDocument(index, paths.size(), path);
        const DocumentLine line = Verify(context, reader, server, path);
        context.Out().EndDocument();
        return line;
    });
}

}  // namespace

Command VerifyCommand()
{
    return Command{
        "verify",
        "check protected documents against the server",
        "[--json] FILE.jxd...",
        "Asks the server for each document's key by the document's hash and opens the\n"
        "document with it, authenticating every record; the content goes nowhere.\n\n"
        "Statuses: \"ok\" (registered, and the key opens the whole document), \"not\n"
        "registered\" (the server knows no document of that hash), \"key does not open\n"
        "it\" (the registered key fails on the first record, the settings: another\n"
        "key, or a settings record that was changed), \"damaged\" (truncated, or\n"
        "changed after a record the key opened), or why the file cannot be verified. Every status but \"ok\"\n"
        "makes the exit status 1. The line's fields: FILE, STATUS, an empty output\n"
        "field, the document id of the plain header, then hash= and, for a registered\n"
        "document, registered_id= (the id the server gives).",
        {{"json", 'j', false, nullptr, "one JSON object per document instead of tab-separated fields"}},
        &RunVerify};
}

}  // namespace jxd
