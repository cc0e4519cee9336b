// "jxd inspect": what a protected document says without its key.

#include "jxd/Command.h"
#include "jxd/Commands.h"
#include "jxd/DocumentFacts.h"
#include "jxd/Output.h"
#include "core/upgrade/DocumentHeader.h"
#include "core/upgrade/ReaderLibrary.h"
#include "core/upgrade/UpgradeStatus.h"

namespace jxd {
namespace {

// The reader library reads the hash and the content size only from the
// format versions it opens.
constexpr std::int32_t kOldestReadable = 4;

// Builds the line from the plain header first. A header that cannot be read gives a line with ok
// false and the reason as its status. Otherwise the line is ok, and the hash and content size are
// none unless the reader library could load the document's information record.
DocumentLine Inspect(upgrade::ReaderLibrary& reader, const std::string& path)
{
    DocumentLine line;
    line.source = path;
    PlainHeaderFacts facts;
    std::string error;
    if (!ReadPlainHeader(path, facts, error)) {
        line.status = error;
        return line;
    }
    line.ok = true;
    line.status = "protected document";
    // Only the leading digits of the Document ID item count, and the result is empty when the
    // summary has no such item.
    line.documentId = DocumentIdOf(facts.rightsSummary);
    line.fields.push_back(Field::Text("format", facts.formatName));
    line.fields.push_back(Field::Number("format_version", facts.formatVersion));
    line.fields.push_back(Field::Text("upgrade", upgrade::StatusOfVersion(facts.formatVersion)));
    // The && stops before LoadDocumentInfo for any version outside 4 to kCurrentFormatVersion. For
    // example, version 3 gives known false without asking the library at all.
    const bool known = facts.formatVersion >= kOldestReadable &&
                       facts.formatVersion <= upgrade::kCurrentFormatVersion && reader.LoadDocumentInfo(path);
    // An empty hash from the library is also written as none, not as an empty text.
    const std::string hash = known ? reader.DocumentHash() : std::string();
    line.fields.push_back(hash.empty() ? Field::None("hash") : Field::Text("hash", hash));
    line.fields.push_back(Field::Number("size.file", static_cast<std::int64_t>(facts.fileSize)));
    if (known)
        line.fields.push_back(Field::Number("size.content", static_cast<std::int64_t>(reader.InfoContentSize())));
    else
        line.fields.push_back(Field::None("size.content"));
    line.fields.push_back(Field::Number("size.rights_summary", static_cast<std::int64_t>(facts.rightsSummary.size())));
    // The document id already has its own column, so its item is not repeated as a rights field.
    // Every other item becomes rights.NAME, with a repeated name already joined by RightsItems.
    for (const auto& [name, value] : RightsItems(facts.rightsSummary)) {
        if (name != "Document ID")
            line.fields.push_back(Field::Text("rights." + name, value));
    }
    line.fields.push_back(Field::Text("rights_summary", facts.rightsSummary));
    return line;
}

// The operands are checked before the reader library is loaded, so a usage fault gives kExitUsage
// without touching the library. A library that fails to load ends the run with kExitSomeFailed
// before any line is written.
int RunInspect(Context& context, const Arguments& arguments)
{
    const std::vector<std::string>& paths = arguments.Operands();
    if (paths.empty())
        return context.UsageError("no document named");
    // JSON mode is set before the first line can be written, so every line comes out in the same
    // form.
    context.Out().SetJson(arguments.Has("json"));
    upgrade::ReaderLibrary reader;
    if (!reader.LoadReaderLibrary(nullptr))
        return kExitSomeFailed;
    // One loaded reader serves every document in turn; the index given by EachDocument is not
    // needed here.
    return context.EachDocument(paths, [&](std::size_t, const std::string& path) { return Inspect(reader, path); });
}

}  // namespace

Command InspectCommand()
{
    return Command{
        "inspect",
        "tell what protected documents say, without their keys",
        "[--json] FILE...",
        "Reads each FILE's plain header and information record: the format name and\n"
        "version, the document id, the document hash, the sizes (file, content, rights\n"
        "summary) and each item of the rights summary. Nothing is sent to the server.\n\n"
        "The line of a document: FILE, \"protected document\", an empty output field and\n"
        "the document id (empty while the document is not numbered), then KEY=VALUE\n"
        "fields: format, format_version, upgrade (up to date, upgradable, ...), hash,\n"
        "size.file, size.content, size.rights_summary, one rights.NAME per item of the\n"
        "rights summary, and rights_summary, the whole text. A file that is not a\n"
        "protected document gets the status \"not a protected document\" (or why it\n"
        "cannot be read) and makes the exit status 1.",
        {{"json", 'j', false, nullptr, "one JSON object per document instead of tab-separated fields"}},
        &RunInspect};
}

}  // namespace jxd
