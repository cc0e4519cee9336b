// "jxd publish": the publish run, unattended. The settings come from a
// settings file in the writer's format (by default the writer's own) with
// --set overrides; the questions of the run are answered from the options;
// the documents go through the publish engine side by side (--jobs).

#include "jxd/Publish.h"

#include "common/Text.h"
#include "core/publish/OutputNames.h"
#include "core/publish/PublishJobs.h"
#include "core/publish/PublishLedger.h"
#include "jxd/Account.h"
#include "jxd/Output.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "core/server/OrvanServer.h"
#include "core/settings/SettingsRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace jxd {
namespace {

// The upper bound of --jobs; ParseJobs also limits the text to 3 digits, so std::stoi never sees a
// number it cannot hold.
constexpr int kMaxJobs = 64;
// One day in seconds (86400), the longest --server-wait accepted.
constexpr int kMostServerWaitSeconds = 24 * 60 * 60;
// The reason given for a source whose output another source of the run has already reserved.
constexpr const char* kSameOutput = "another source of this run has the same output";

// Digits only, no sign or spaces: "08" gives 8, "0" and "100" are refused by the range check, "+4"
// and " 4" by the character check.
bool ParseJobs(const std::string& text, int& jobs)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    jobs = std::stoi(text);
    return jobs >= 1 && jobs <= kMaxJobs;
}

// Comma-separated key names, appended to a --set usage error whose reason starts with "Unknown".
std::string JoinedKeys()
{
    std::string keys;
    for (const std::string& key : settings::SettingsKeyNames())
        keys += (keys.empty() ? "" : ", ") + key;
    return keys;
}

}  // namespace

// Drops only the last extension: "dir/a.b.swf" gives "a.b". A name whose only dot is its first
// character, such as ".swf", is kept whole, so the title is never empty because of a leading dot.
std::string TitleOf(const std::string& source)
{
    const std::string name = platform::NameOf(source);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

namespace {

// The document of a source: beside it, or in `outputDir` when given, with
// ".jxd" for the source's extension.
std::string OutputOf(const std::string& source, const std::string& outputDir)
{
    // With outputDir "out", "movies/a.swf" gives "out/a.jxd"; without it, "movies/a.jxd". When the
    // folder is empty, the bare "a.jxd" is used with no leading slash.
    const std::string folder = outputDir.empty() ? platform::FolderOf(source) : outputDir;
    return (folder.empty() ? "" : folder + "/") + TitleOf(source) + ".jxd";
}

// Whether the paths fit the settings record.
bool Fits(const std::string& source, const std::string& output)
{
    // Lengths are counted in UTF-16 code units because FillDocument stores both paths as wide
    // fields. A path must be strictly shorter than kPathCapacity to fit.
    const auto fits = [](const std::string& text) { return platform::Utf8ToUtf16(text).size() < core::kPathCapacity; };
    return fits(source) && fits(output);
}

// The names of a list file, separated by NUL bytes ("-": standard input).
// False with the reason when it cannot be read.
bool ReadNames0(const std::string& path, std::vector<std::string>& names, std::string& error)
{
    // The "e" in the mode is the glibc flag that opens the file close-on-exec. Standard input is
    // read but never closed.
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rbe");
    if (!file) {
        error = "cannot read '" + path + "': " + platform::ErrorText(errno);
        return false;
    }
    std::string name;
    int c;
    while ((c = std::getc(file)) != EOF) {
        // Bytes are collected until a NUL ends the name. Empty names, as from two NULs in a row,
        // are dropped.
        if (c != '\0') {
            name += static_cast<char>(c);
            continue;
        }
        if (!name.empty())
            names.push_back(std::move(name));
        name.clear();
    }
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it, so the reason given is the read error
    // itself.
    const int why = errno;
    if (file != stdin)
        std::fclose(file);
    // A last name with no closing NUL still counts. Names read before an error stay in `names`
    // even when false is returned.
    if (!name.empty())
        names.push_back(std::move(name));
    if (failed) {
        error = "cannot read '" + path + "': " + platform::ErrorText(why);
        return false;
    }
    return true;
}

// Accepts 0 to kMostServerWaitSeconds. Six digits at most keeps std::stoi in range; for example
// "999999" parses and is then refused by the bound.
bool ParseSeconds(const std::string& text, int& seconds)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    seconds = std::stoi(text);
    return seconds <= kMostServerWaitSeconds;
}

// The run's questions answered from the options; its rows as lines.
class OptionsClient : public core::PublishClient {
public:
    // m_allOk starts as whether no source was refused before the run. The hook is held by
    // reference, so it must outlive the client.
    OptionsClient(Context& context, Existing existing, bool updatePublished, std::size_t count, bool allOk,
                  const RowHook& hook, bool finishInFlight)
        : m_context(context), m_existing(existing), m_updatePublished(updatePublished), m_count(count), m_allOk(allOk),
          m_hook(hook), m_finishInFlight(finishInFlight)
    {
    }

    // Skip returns the default answer and records the index, so Row reports that document as ok.
    // Replace onto a source returns the default answer too, but Row reports it as failed. Rename
    // asks the engine for a free name. Replace elsewhere answers Replace with the same output
    // name.
    core::ConflictAnswer OutputExists(const core::OutputConflict& conflict) override
    {
        core::ConflictAnswer answer;
        if (m_existing == Existing::Skip) {
            m_skippedByOption.insert(conflict.index);
            return answer;
        }
        if (m_existing == Existing::Replace && conflict.isSource) {
            // A source is never replaced: the document fails.
            m_sourceAtOutput.insert(conflict.index);
            return answer;
        }
        if (m_existing == Existing::Rename) {
            answer.choice = core::ConflictAnswer::Choice::FreeName;
            return answer;
        }
        answer.choice = core::ConflictAnswer::Choice::Replace;
        answer.name = conflict.output;
        return answer;
    }

    // Without --update-published, the document is refused and the user is told why. The returned
    // flag tells the engine whether to update the registration.
    bool AlreadyPublished(const std::string& title, const std::string& question) override
    {
        if (!m_updatePublished)
            m_context.Out().Message(title + " is already published; --update-published updates it");
        return m_updatePublished;
    }

    // BeginDocument is called once per index, on its first progress report; later reports only
    // move the percentage. SetSources must have been called first, or m_sources is null.
    void Progress(const core::PublishProgress& progress) override
    {
        if (m_begun.insert(progress.index).second)
            m_context.Out().BeginDocument(static_cast<std::size_t>(progress.index), m_count,
                                          platform::NameOf(m_sources->at(static_cast<std::size_t>(progress.index))));
        m_context.Out().Progress(progress.document);
    }

    void Message(const platform::MessageRequest& message) override
    {
        // A source at the output is told by the row.
        if (message.text.find("is a source document") == std::string::npos)
            m_context.Out().Message(message.text);
    }

    // Maps each outcome to the document line that is printed. Stopped and not-started rows lose
    // their output and reason, and a failed row loses its output. A skipped row is ok only when
    // --existing skip caused it; a replace onto a source becomes "failed".
    void Row(const core::DocumentOutcome& outcome) override
    {
        using Status = core::DocumentOutcome::Status;
        DocumentLine line;
        line.source = outcome.source;
        line.output = outcome.output;
        std::string reason = outcome.detail;
        switch (outcome.status) {
        case Status::Succeeded:
            line.status = "published";
            line.ok = true;
            break;
        case Status::Skipped:
            if (m_sourceAtOutput.count(outcome.index)) {
                line.status = "failed";
                reason = "the output is a source document";
            } else {
                line.status = "skipped";
                line.ok = m_skippedByOption.count(outcome.index) > 0;
                reason = "the output exists";
            }
            break;
        case Status::Stopped:
            line.status = kStatusStopped;
            line.output.clear();
            reason.clear();
            break;
        case Status::NotStarted:
            line.status = kStatusNotStarted;
            line.output.clear();
            reason.clear();
            break;
        case Status::Failed:
            line.status = "failed";
            // Nothing of a failed document is left at its output.
            line.output.clear();
            if (reason.empty())
                reason = "failed without a message";
            break;
        }
        // A document id of 0 is left out, so the line's id field stays empty.
        if (outcome.documentId != 0)
            line.documentId = std::to_string(outcome.documentId);
        if (!reason.empty())
            line.fields.push_back(Field::Text("reason", common::ReplaceAll(common::ReplaceAll(reason, "\r\n", "; "), "\n", "; ")));
        // The progress line is ended before the document line is printed, and only for documents
        // that began one.
        if (m_begun.count(outcome.index))
            m_context.Out().EndDocument();
        // The hook sees each line before it is printed.
        if (m_hook)
            m_hook(line);
        m_context.Out().Document(line);
        // Once any row is not ok, AllOk stays false for the rest of the run.
        m_allOk = m_allOk && line.ok;
    }

    bool StopRequested() override { return m_context.StopRequested(); }
    // With finishInFlight, a stop still lets documents already begun finish; without it, they are
    // abandoned as well.
    bool AbandonRequested() override { return !m_finishInFlight && m_context.StopRequested(); }

    // Only the pointer is kept; the vector must outlive every Progress call.
    void SetSources(const std::vector<std::string>* sources) { m_sources = sources; }
    bool AllOk() const { return m_allOk; }

private:
    Context& m_context;
    const Existing m_existing;
    const bool m_updatePublished;
    const std::size_t m_count;
    const std::vector<std::string>* m_sources = nullptr;
    std::set<int> m_begun;
    std::set<int> m_skippedByOption;
    std::set<int> m_sourceAtOutput;
    bool m_allOk;
    const RowHook& m_hook;
    const bool m_finishInFlight;
};

// The publications text of a record that is for publication `id` alone, from
// the account's list; false when the account has no such publication.
bool PublicationsTextFor(const std::vector<Publication>& publications, const std::string& id, std::string& text)
{
    std::vector<settings::PublicationRow> rows;
    bool found = false;
    for (const Publication& publication : publications) {
        const bool marked = publication.id == id;
        found = found || marked;
        rows.push_back({publication.name, publication.description, publication.id, marked});
    }
    text = settings::PublicationsText(rows);
    return found;
}

std::string PublicationList(const std::vector<Publication>& publications)
{
    // Used in usage errors, so each id and name sits on its own indented line.
    if (publications.empty())
        return "the account has no publications";
    std::string list = "the account's publications:";
    for (const Publication& publication : publications)
        list += "\n  " + publication.id + "\t" + publication.name;
    return list;
}

// The publication an option names: by its id, else by its name (letter case
// ignored when only one matches that way).
const Publication* FindPublication(const std::vector<Publication>& publications, const std::string& wanted)
{
    // An exact id wins over an exact name, and an exact name wins over a case-insensitive one.
    // With names "News" and "news", "news" finds the second exactly, but "NEWS" matches both
    // ignoring case and gives null.
    for (const Publication& publication : publications)
        if (publication.id == wanted)
            return &publication;
    for (const Publication& publication : publications)
        if (publication.name == wanted)
            return &publication;
    const Publication* match = nullptr;
    for (const Publication& publication : publications)
        if (common::EqualsNoCase(publication.name, wanted)) {
            if (match)
                return nullptr;
            match = &publication;
        }
    return match;
}

// What a dry run says of one source: the row it would get, without building
// or registering anything.
DocumentLine PlannedLine(server::OrvanServer& server, const std::string& source, const std::string& output,
                         Existing existing, bool updatePublished)
{
    DocumentLine line;
    line.source = source;
    line.ok = true;
    line.output = output;
    std::string reason;
    struct stat st {};
    if (::lstat(output.c_str(), &st) == 0) {
        if (existing == Existing::Skip) {
            line.status = "would skip";
            line.output.clear();
            reason = "the output exists";
        } else if (existing == Existing::Replace) {
            line.status = "would publish";
            reason = "replaces the document there";
        } else {
            for (int n = 1; ::lstat(line.output.c_str(), &st) == 0; ++n)
                line.output = core::NumberedName(output, n);
            line.status = "would publish";
            reason = "the output exists: under another name";
        }
    } else {
        line.status = "would publish";
    }
    // Whether the server knows the source already.
    const std::string hash = core::SourceHash(source);
    std::uint8_t key[16] = {};
    std::int32_t id = 0;
    bool known = false;
    {
        const HeldBackMessages quiet;
        // An empty hash means the server is not asked, and the source counts as unknown to it.
        known = !hash.empty() && server.GetDocumentKey(hash, key, id);
    }
    // The document key is never used here and is zeroed at once.
    std::memset(key, 0, sizeof key);
    if (known) {
        line.documentId = std::to_string(id);
        if (line.status == "would publish" && !updatePublished) {
            line.status = "failed";
            line.ok = false;
            line.output.clear();
        }
        reason = "already published as document " + std::to_string(id) +
                 (updatePublished ? ": its registration is updated" : "; --update-published updates it");
    }
    if (!reason.empty())
        line.fields.push_back(Field::Text("reason", reason));
    return line;
}

// The order matters: options are parsed, sources are planned and refused ones reported, the server
// and settings are prepared, and only then does the dry run or the real run start. Refused sources
// are printed before any connection is made.
int RunPublish(Context& context, const Arguments& arguments)
{
    context.Out().SetJson(arguments.Has("json"));
    std::vector<std::string> sources = arguments.Operands();
    if (arguments.Has("files0-from")) {
        std::string error;
        // Names from the list are appended after the command-line operands.
        if (!ReadNames0(arguments.Value("files0-from"), sources, error))
            return context.UsageError("--files0-from: " + error);
    }
    if (sources.empty())
        return context.UsageError("no FILE.swf given");
    PublishOptions options;
    if (const int status = ParsePublishOptions(context, arguments, options); status != kExitDone)
        return status;
    std::string outputDir;
    if (arguments.Has("output-dir")) {
        outputDir = arguments.Value("output-dir");
        if (outputDir.empty() || !platform::IsDirectory(outputDir))
            return context.UsageError("--output-dir: '" + outputDir + "' is not a folder");
        // Trailing slashes are stripped so OutputOf does not produce "out//a.jxd"; "/" alone is
        // kept.
        while (outputDir.size() > 1 && outputDir.back() == '/')
            outputDir.pop_back();
    }

    // Every source is looked at, and every document given its name, before
    // anything is sent: what is no Flash movie, too long a path for a
    // document, or a second source of one output fails at once.
    PlannedSources plan;
    PlanSources(sources, [&](const std::string& source) { return OutputOf(source, outputDir); }, options.existing,
                plan);
    // The plan now owns the sources, so this copy and the refused lines already printed are freed
    // before the long run.
    sources.clear();
    sources.shrink_to_fit();
    for (const DocumentLine& line : plan.refusedLines)
        context.Out().Document(line);
    plan.refusedLines.clear();
    plan.refusedLines.shrink_to_fit();
    // When every source was refused, the run ends with status 1 without connecting to the server.
    if (plan.movies.empty())
        return kExitSomeFailed;

    PreparedPublish prepared;
    if (const int status = PreparePublish(context, options, prepared); status != kExitDone)
        return status;

    if (arguments.Has("dry-run")) {
        // A dry run starts not-ok when any source was refused, matching what the real run would
        // report.
        bool allOk = plan.refused.empty();
        for (std::size_t i = 0; i < plan.movies.size(); ++i) {
            if (context.StopRequested())
                break;
            const DocumentLine line =
                PlannedLine(*prepared.server, plan.movies[i], plan.outputs[i], options.existing, options.updatePublished);
            allOk = allOk && line.ok;
            context.Out().Document(line);
        }
        // A stopped dry run exits 1 even if every line printed was ok.
        return context.StopRequested() || !allOk ? kExitSomeFailed : kExitDone;
    }

    // What the engine did is kept in the ledger; a ledger that cannot be had
    // costs only the rerun's shortcut.
    core::PublishLedger ledger;
    // A ledger problem is only reported; publishing goes on.
    if (!ledger.Problem().empty())
        context.Out().Message(ledger.Problem());
    core::ServerWatch watch{std::chrono::seconds(options.serverWaitSeconds)};
    // An empty hook and no finishing of in-flight documents: a stop abandons them.
    const int status = PublishPlanned(context, options, prepared, plan, ledger, watch, {}, false);
    if (status == kExitUnusable)
        context.Out().Message("the server did not answer for " + std::to_string(options.serverWaitSeconds) +
                              " seconds: the run gave up");
    return status;
}

}  // namespace

// Each check returns a usage error at the first bad option, leaving later options unparsed. "skip"
// leaves options.existing as it was. Values that are not given keep the defaults PublishOptions
// already holds.
int ParsePublishOptions(Context& context, const Arguments& arguments, PublishOptions& options)
{
    if (arguments.Has("jobs") && !ParseJobs(arguments.Value("jobs"), options.jobs))
        return context.UsageError("--jobs takes a number from 1 to " + std::to_string(kMaxJobs));
    if (arguments.Has("server-wait") && !ParseSeconds(arguments.Value("server-wait"), options.serverWaitSeconds))
        return context.UsageError("--server-wait takes a number of seconds from 0 to " +
                                  std::to_string(kMostServerWaitSeconds));
    if (arguments.Has("existing")) {
        const std::string value = arguments.Value("existing");
        if (value == "replace")
            options.existing = Existing::Replace;
        else if (value == "rename")
            options.existing = Existing::Rename;
        else if (value != "skip")
            return context.UsageError("--existing takes replace, rename or skip, not '" + value + "'");
    }
    for (const std::string& setting : arguments.Values("set")) {
        std::string error;
        if (!settings::AddOverride(options.overrides, setting, error))
            return context.UsageError("--set " + setting + ": " + error +
                                      (common::StartsWith(error, "Unknown") ? "\nvalid keys: " + JoinedKeys() : ""));
    }
    options.updatePublished = arguments.Has("update-published");
    options.settingsGiven = arguments.Has("settings");
    options.settingsPath = arguments.Value("settings");
    options.publicationGiven = arguments.Has("publication");
    options.publication = arguments.Value("publication");
    return kExitDone;
}

// Checks each source in order: readable, a Flash movie, paths that fit, then an output no earlier
// source reserved. Accepted sources go to movies and outputs at the same index; refused ones go to
// refused with a failed line. The index passed to Reserve is the one the source gets among the
// accepted movies.
void PlanSources(const std::vector<std::string>& sources, const std::function<std::string(const std::string&)>& outputOf,
                 Existing existing, PlannedSources& plan)
{
    // No ledger here: only this run's outputs count as taken at planning time.
    core::OutputNames names(nullptr);
    for (const std::string& source : sources) {
        const core::SourceCheck check = core::CheckSource(source);
        std::string output = outputOf(source);
        std::string reason;
        if (check.problem == core::SourceCheck::Problem::Unreadable)
            reason = "cannot read it: " + platform::ErrorText(check.error);
        else if (check.problem == core::SourceCheck::Problem::NotFlash)
            reason = core::kNotFlashMovie;
        else if (!Fits(source, output))
            reason = "its path or its document's path is too long";
        else if (!names.Reserve(static_cast<int>(plan.movies.size()), output)) {
            // Numbers are tried from 1 until a name is neither on disk nor reserved. The fit is
            // checked again because the numbered name is longer.
            if (existing == Existing::Rename) {
                const std::string taken = output;
                for (int n = 1;; ++n) {
                    output = core::NumberedName(taken, n);
                    struct stat st {};
                    if (::lstat(output.c_str(), &st) != 0 && names.Reserve(static_cast<int>(plan.movies.size()), output))
                        break;
                }
                if (!Fits(source, output))
                    reason = "its path or its document's path is too long";
            } else {
                reason = kSameOutput;
            }
        }
        if (reason.empty()) {
            plan.movies.push_back(source);
            plan.outputs.push_back(std::move(output));
            continue;
        }
        DocumentLine line;
        line.source = source;
        line.status = "failed";
        line.fields.push_back(Field::Text("reason", reason));
        plan.refused.push_back(source);
        plan.refusedLines.push_back(std::move(line));
    }
}

// Opens the server, loads the settings template with the --set overrides, and, when a publication
// is wanted, writes its publications text into the template. The server object is kept in
// `prepared` for the first worker of the run.
int PreparePublish(Context& context, const PublishOptions& options, PreparedPublish& prepared)
{
    prepared.server = std::make_unique<server::OrvanServer>();
    if (const int status = OpenServer(context, *prepared.server); status != kExitDone)
        return status;

    // The settings every document starts from.
    const std::string settingsPath = options.settingsGiven ? options.settingsPath : prepared.server->SettingsFile();
    // Only a given --settings path must exist; the writer's own file is passed to LoadTemplate as
    // it is.
    if (options.settingsGiven && !platform::IsExistingFile(settingsPath))
        return context.UsageError("--settings: no settings file '" + settingsPath + "'");
    prepared.templ = std::make_unique<core::DocumentSettings>();
    core::DocumentSettings& templ = *prepared.templ;
    settings::SettingsPage page;
    {
        std::string error;
        if (!settings::LoadTemplate(settingsPath, options.overrides, page, templ, error)) {
            context.Out().Message(error);
            return kExitUsage;
        }
    }

    // The publication, from the option or else from the settings.
    if (options.publicationGiven || templ.accessChoice == 2) {
        std::string publicationId;
        std::vector<Publication> publications;
        if (!FetchPublications(*prepared.server, publications)) {
            context.Out().Message("cannot get the account's publications: " + LastFailure(*prepared.server));
            return kExitUnusable;
        }
        if (options.publicationGiven) {
            const Publication* publication = FindPublication(publications, options.publication);
            if (!publication)
                return context.UsageError("--publication: no publication '" + options.publication + "'; " +
                                          PublicationList(publications));
            publicationId = publication->id;
            templ.accessChoice = 2;
        } else {
            publicationId = std::to_string(page.publicationId);
        }
        std::string text;
        if (!PublicationsTextFor(publications, publicationId, text)) {
            context.Out().Message("the settings are for publication " + publicationId +
                                  ", which the account does not have; " + PublicationList(publications));
            return kExitUsage;
        }
        // The text holds every publication of the account, with only the chosen one marked.
        core::SetNarrowField(templ.publicationsText, text);
    }
    return kExitDone;
}

void FillDocument(const core::DocumentSettings& templ, const std::string& source, const std::string& output,
                  core::DocumentSettings& record)
{
    // A byte copy of the whole template, after which only the two paths and the title differ per
    // document.
    std::memcpy(static_cast<void*>(&record), &templ, sizeof record);
    core::SetWideField(record.sourcePath, platform::Utf8ToUtf16(source));
    core::SetWideField(record.outputPath, platform::Utf8ToUtf16(output));
    core::SetWideField(record.title, platform::Utf8ToUtf16(TitleOf(source)));
}

// Takes the plan's vectors by move, so `plan` is emptied after this call. The planned outputs are
// reserved again at their indexes, now against the ledger, before the engine starts. Returns
// kExitUnusable when the server is lost, otherwise done or some-failed from the client's rows.
int PublishPlanned(Context& context, const PublishOptions& options, PreparedPublish& prepared, PlannedSources& plan,
                   core::PublishLedger& ledger, core::ServerWatch& watch, const RowHook& hook, bool finishInFlight)
{
    core::OutputNames names(&ledger);
    for (std::size_t i = 0; i < plan.outputs.size(); ++i)
        names.Reserve(static_cast<int>(i), plan.outputs[i]);

    core::SideBySideRun run;
    run.sources = std::move(plan.movies);
    run.alsoSources = std::move(plan.refused);
    const std::vector<std::string> outputs = std::move(plan.outputs);
    // Each document: the template with its own paths and title.
    const core::DocumentSettings& templ = *prepared.templ;
    // Captures run and outputs by reference; both live until PublishSideBySide returns.
    run.fill = [&](int index, core::DocumentSettings& record) {
        const auto i = static_cast<std::size_t>(index);
        FillDocument(templ, run.sources.at(i), outputs.at(i), record);
    };

    OptionsClient client(context, options.existing, options.updatePublished, run.sources.size(),
                         run.alsoSources.empty(), hook, finishInFlight);
    client.SetSources(&run.sources);
    run.jobs = options.jobs;
    run.ledger = &ledger;
    run.names = &names;
    run.nameTaken = options.existing == Existing::Rename ? core::PublishEngine::NameTaken::NextFreeName
                                                         : core::PublishEngine::NameTaken::Fail;
    run.watch = &watch;
    // The first call takes prepared.server, leaving it null. Later calls take the connections a
    // previous run left in `kept`, newest first, and otherwise open a new one.
    run.connect = [&prepared]() {
        // The first worker takes the connection the server was probed on,
        // the others those an earlier run kept.
        if (prepared.server)
            return std::move(prepared.server);
        if (prepared.kept && !prepared.kept->empty()) {
            std::unique_ptr<server::OrvanServer> server = std::move(prepared.kept->back());
            prepared.kept->pop_back();
            return server;
        }
        return std::make_unique<server::OrvanServer>();
    };
    // Connections are handed back to `kept` only when the caller supplied one, so they can be
    // reused by the next run.
    if (prepared.kept)
        run.release = [&prepared](std::unique_ptr<server::OrvanServer> server) {
            prepared.kept->push_back(std::move(server));
        };
    core::RunEnd end = core::RunEnd::Done;
    try {
        end = core::PublishSideBySide(run, client);
    } catch (const std::bad_alloc&) {
        context.Out().Message("out of memory");
        return kExitSomeFailed;
    }
    if (end == core::RunEnd::ServerLost)
        return kExitUnusable;
    return client.AllOk() ? kExitDone : kExitSomeFailed;
}

// The options shared by publish and its callers; PublishCommand adds the options that only the
// publish command takes.
std::vector<OptionSpec> PublishOptionSpecs()
{
    return {{"settings", 0, true, "FILE", "take the settings from FILE (default: the writer's own settings file)"},
            {"set", 0, true, "KEY=VALUE",
             "set one key of the \"Settings\" section (repeatable; the keys are listed above)"},
            {"publication", 0, true, "NAME|ID", "publish for this publication of the account"},
            {"existing", 0, true, "replace|rename|skip",
             "what to do when the document exists: replace it, write under a free name, or skip (default)"},
            {"update-published", 0, false, nullptr, "update a document the server has already registered"},
            {"jobs", 'j', true, "N", "publish up to N documents at once (default 4)"}};
}

// The help's list of what --set takes: each key with the values the
// window's pages let a user choose and its meaning.
std::string SettableKeysHelp()
{
    // Each line shows a key, its range in parentheses, and what it means.
    std::string text = "The keys --set takes (names in any letter case), with the values each takes:\n";
    for (const settings::SettableKey& key : settings::SettableKeys())
        text += "  " + key.name + " (" + key.range + "): " + key.meaning + "\n";
    return text;
}


Command PublishCommand()
{
    // Static, so the c_str() handed to Command stays valid for the life of the program.
    static const std::string description =
        std::string(
        "Protects each FILE.swf into a .jxd document beside it (or in --output-dir) and registers it with the "
        "server, with the settings the writer's window last used (or those of --settings FILE), changed by any "
        "--set KEY=VALUE. Every source must be a Flash movie (starting with FWS, CWS or ZWS).\n\n"
        "One line per document as it finishes: source, status (published, skipped, failed, stopped, not "
        "started), output and document id, separated by tabs, and for a document not published the reason; "
        "--json prints a JSON object per line instead.\n\n"
        "No two sources get the same document: a second source of one output fails (--existing rename gives it "
        "a free numbered name instead), and a document that appeared meanwhile is never replaced unless "
        "--existing replace. What was published is kept in the publish ledger (see jxd history): run the same "
        "command again after a kill and the documents it registered but did not finish are finished, without "
        "registering them again. A server that goes away is waited for (--server-wait); no document is built "
        "while it is away.\n\n"
        "Exit status: 0 every document published or skipped as the options said; 1 some failed or the run was "
        "stopped; 2 bad usage; 3 the account or the server cannot be used, or the server stayed away longer than "
        "--server-wait (the documents not begun are \"not started\").\n\n") +
        SettableKeysHelp();
    static const std::vector<OptionSpec> options = [] {
        std::vector<OptionSpec> specs = PublishOptionSpecs();
        // Inserting at position 3 places --output-dir after --publication and before --existing.
        specs.insert(specs.begin() + 3, {"output-dir", 'o', true, "DIR", "write the documents into DIR"});
        specs.push_back({"files0-from", 0, true, "FILE",
                         "also publish the sources named in FILE, separated by NUL bytes (- for standard input)"});
        specs.push_back({"dry-run", 'n', false, nullptr,
                         "print the row each source would get (its document's name, conflicts, whether the server "
                         "knows it) without building or registering anything"});
        specs.push_back({"server-wait", 0, true, "SECONDS",
                         "wait up to SECONDS (default 30) for a server that went away before giving up with status 3"});
        specs.push_back({"json", 0, false, nullptr, "one JSON object per line"});
        return specs;
    }();
    return Command{
        "publish",
        "protect Flash movies and register them with the server",
        "[OPTION]... FILE.swf...",
        description.c_str(),
        options,
        &RunPublish};
}

}  // namespace jxd
