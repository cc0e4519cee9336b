// "jxd upgrade": the batch upgrade of older protected documents, without Qt.

#include "jxd/Account.h"
#include "jxd/Command.h"
#include "jxd/Commands.h"
#include "jxd/DocumentFacts.h"
#include "jxd/Output.h"
#include "core/server/OrvanServer.h"
#include "core/upgrade/BatchUpgrade.h"
#include "core/upgrade/ReaderLibrary.h"
#include "core/upgrade/UpgradeStatus.h"

namespace jxd {
namespace {

const char* const kStatusUpgraded = "upgraded";

int RunUpgrade(Context& context, const Arguments& arguments)
{
    const std::vector<std::string>& names = arguments.Operands();
    if (names.empty())
        return context.UsageError("no document or pattern named");
    context.Out().SetJson(arguments.Has("json"));
    const std::vector<std::string> paths = upgrade::ListDocuments(names);
    if (paths.empty()) {
        std::string quoted;
        for (const std::string& name : names)
            quoted += (quoted.empty() ? "\"" : " \"") + name + "\"";
        context.Out().Message("nothing to upgrade: no document found in " + quoted);
        return kExitUsage;
    }
    // What each document was before: an upgraded one reads "upgraded", one
    // that needed nothing "up to date".
    std::vector<std::string> before;
    bool needsServer = false;
    for (const std::string& path : paths) {
        before.push_back(upgrade::DocumentStatus(path));
        needsServer = needsServer || before.back() == upgrade::kStatusUpgradable;
    }
    server::OrvanServer server;
    if (needsServer) {
        if (const int status = OpenServer(context, server); status != kExitDone)
            return status;
    }
    upgrade::ReaderLibrary reader;
    if (!reader.LoadReaderLibrary(nullptr))
        return kExitSomeFailed;

    upgrade::BatchOptions options;
    options.makeBackup = !arguments.Has("no-backup");
    options.stop = &context.StopFlag();
    options.starting = [&](std::size_t index) { context.Out().BeginDocument(index, paths.size(), paths[index]); };
    options.progress = [&](std::size_t, int percent) { context.Out().Progress(percent); };
    // Runs once per finished document, with the index into paths and before. The lines only read
    // those vectors and context, and they outlive the callbacks because UpgradeDocuments returns
    // before this function does.
    options.done = [&](std::size_t index, const upgrade::DocumentReport& report) {
        context.Out().EndDocument();
        DocumentLine line;
        line.source = report.path;
        // ok follows upToDate alone, so a document that needed nothing also counts as ok.
        line.ok = report.upToDate;
        if (report.status == upgrade::kStatusNotStarted) {
            line.status = kStatusNotStarted;
        } else if (report.upToDate && before[index] == upgrade::kStatusUpgradable) {
            line.status = kStatusUpgraded;
            line.output = report.path;
        } else {
            line.status = report.status;
        }
        // A document not started is not read again. If its plain header cannot be read, the line
        // simply has no document id and no format_version field.
        if (report.status != upgrade::kStatusNotStarted) {
            PlainHeaderFacts facts;
            std::string error;
            if (ReadPlainHeader(report.path, facts, error)) {
                line.documentId = DocumentIdOf(facts.rightsSummary);
                line.fields.push_back(Field::Number("format_version", facts.formatVersion));
            }
        }
        context.Out().Document(line);
    };
    const upgrade::BatchSummary summary = upgrade::UpgradeDocuments(reader, server, paths, options);
    // Any document left not up to date, or a stop, gives kExitSomeFailed. For example, three
    // documents with one refused makes notUpToDate 1, so the exit status is kExitSomeFailed.
    return summary.notUpToDate == 0 && !summary.stopped ? kExitDone : kExitSomeFailed;
}

}  // namespace

Command UpgradeCommand()
{
    return Command{
        "upgrade",
        "upgrade protected documents of older format versions",
        "[--no-backup] [--json] FILE|PATTERN...",
        "Rebuilds each document of an older format version (4 to 13) with the current\n"
        "builder, keeping its content, settings, images, hash and document id: the\n"
        "server gives the document's key by its hash. The new document replaces the old\n"
        "one only once it is complete; the old one is kept as FILE.bak unless\n"
        "--no-backup is given. A PATTERN (quote it: \"docs/*.kvq\") is expanded by jxd;\n"
        "several names may be joined with \":\".\n\n"
        "Statuses: \"upgraded\", \"up to date\" (nothing to do), or why not (\"Invalid\n"
        "Document.\", \"Unsupported document version.\", the server's answer, ...).\n"
        "The line's fields: FILE, STATUS, the document written, its document id, then\n"
        "format_version=. A stop signal lets the document being built finish (the new\n"
        "one replaces the old one whole, or not at all) and begins no other.\n"
        "Nothing found is exit status 2.",
        {{"no-backup", 0, false, nullptr, "do not keep the old document as FILE.bak"},
         {"json", 'j', false, nullptr, "one JSON object per document instead of tab-separated fields"}},
        &RunUpgrade};
}

}  // namespace jxd
