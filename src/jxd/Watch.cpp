// "jxd watch": a watched folder. Movies dropped into FOLDER/in/ are claimed,
// published into FOLDER/out/ with the publish run's options, and moved to
// FOLDER/done/ or FOLDER/failed/ (core/watch/WatchedFolder). Runs until a
// stop signal (as a systemd service, Type=notify), or with --once over what
// is there now.

#include "jxd/Watch.h"

#include "core/publish/PublishEngine.h"
#include "core/publish/PublishLedger.h"
#include "core/server/OrvanServer.h"
#include "core/upgrade/DocumentHeader.h"
#include "core/watch/WatchedFolder.h"
#include "jxd/Account.h"
#include "jxd/Output.h"
#include "jxd/Publish.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <systemd/sd-daemon.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

namespace jxd {
namespace {

// How many claimed sources one publish run takes: enough that the jobs seldom
// wait for each other at its end, few enough that a second watcher finds
// most files of a large drop still unclaimed in in/.
constexpr std::size_t kSourcesPerJob = 32;
// A server that went away is waited for however long it takes.
constexpr auto kServerPatience = std::chrono::hours(24 * 365);
constexpr int kLongestRetrySeconds = 60;
constexpr int kMostSettleMs = 60 * 60 * 1000;

bool ParseMilliseconds(const std::string& text, int& ms)
{
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    ms = std::stoi(text);
    return ms <= kMostSettleMs;
}

std::string ReasonOf(const DocumentLine& line)
{
    for (const Field& field : line.fields)
        if (field.key == "reason")
            return field.text;
    return {};
}

class Watcher {
public:
    Watcher(Context& context, const PublishOptions& options, core::WatchedFolder& folder, bool once)
        : m_context(context), m_options(options), m_folder(folder), m_once(once)
    {
    }

    int Run()
    {
        // Without an account nothing can ever be published: that ends the
        // watcher. A server that cannot be reached is only waited for.
        {
            const server::OrvanServer server;
            if (const int status = RequireAccount(m_context, server); status != kExitDone)
                return status;
        }
        if (!m_ledger.Problem().empty())
            m_context.Out().Message(m_ledger.Problem());
        for (const std::string& relative : m_folder.TakeOverLeftWork()) {
            m_pending.push_back(relative);
            m_leftBehind.insert(relative);
        }
        // Also a single pass (--once) waits for a file still being written.
        m_folder.Scan();
        ::sd_notify(0, "READY=1\nSTATUS=Watching for movies");

        const std::size_t perRun = kSourcesPerJob * static_cast<std::size_t>(m_options.jobs);
        int retrySeconds = 1;
        while (!m_context.StopRequested()) {
            m_folder.Update();
            if (m_pending.empty())
                for (const std::string& relative : m_folder.ClaimArrived(perRun))
                    m_pending.push_back(relative);
            if (m_pending.empty()) {
                if (m_once && !m_folder.Settling() && !m_folder.HasArrived())
                    break;
                Wait(m_folder.MillisecondsToNextLook());
                continue;
            }
            std::vector<std::string> batch;
            while (!m_pending.empty() && batch.size() < perRun) {
                batch.push_back(m_pending.front());
                m_pending.pop_front();
            }
            const int status = Publish(batch);
            if (status == kExitUsage)
                return Stopping(kExitUsage);
            if (status != kExitUnusable) {
                retrySeconds = 1;
                m_allOk = m_allOk && status == kExitDone;
                continue;
            }
            // The server cannot be used: the sources stay claimed and are
            // tried again, nothing goes to failed/.
            m_pending.insert(m_pending.begin(), batch.begin(), batch.end());
            m_leftBehind.insert(batch.begin(), batch.end());
            if (m_once)
                return Stopping(kExitUnusable);
            m_context.Out().Message("trying again in " + std::to_string(retrySeconds) + " s");
            Sleep(retrySeconds * 1000);
            retrySeconds = std::min(retrySeconds * 2, kLongestRetrySeconds);
        }
        // Sources claimed and not begun stay in the working folder for the
        // next start.
        if (m_once)
            return Stopping(m_context.StopRequested() || !m_allOk ? kExitSomeFailed : kExitDone);
        return Stopping(kExitDone);
    }

private:
    int Stopping(int status)
    {
        ::sd_notify(0, "STOPPING=1");
        return status;
    }

    // Waits for something to happen in in/, a file to settle or a stop.
    void Wait(int settleMs)
    {
        constexpr int kStopLookMs = 200;
        pollfd fd{m_folder.EventDescriptor(), POLLIN, 0};
        ::poll(&fd, 1, settleMs < 0 ? kStopLookMs : std::min(settleMs, kStopLookMs));
    }

    void Sleep(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_context.StopRequested() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::string RelativeOf(const std::string& workPath) const
    {
        const std::string root = m_folder.WorkPath("") + "/";
        return workPath.compare(0, root.size(), root) == 0 ? workPath.substr(root.size()) : workPath;
    }

    // Moves the source of a line to done/ or failed/ and names it as it was
    // dropped. A source not begun stays where it is.
    void Settle(DocumentLine& line)
    {
        const std::string relative = RelativeOf(line.source);
        line.source = m_folder.InPath(relative);
        if (line.status == kStatusStopped || line.status == kStatusNotStarted)
            return;
        m_leftBehind.erase(relative);
        const bool published = line.status == "published";
        const std::string reason = ReasonOf(line);
        std::string error;
        if (m_folder.Finish(relative, published, reason.empty() ? line.status : line.status + "\t" + reason, error)
                .empty()) {
            m_context.Out().Message(error);
            line.ok = false;
        }
    }

    // A source a watcher that ended had claimed, whose document it named
    // already: the document stands in out/ with the id the server gave it.
    bool AlreadyDone(const std::string& relative, const core::DocumentSettings& templ)
    {
        const std::string source = m_folder.WorkPath(relative);
        auto record = std::make_unique<core::DocumentSettings>();
        FillDocument(templ, source, m_folder.OutPath(relative), *record);
        const std::string hash = core::SourceHash(source);
        const std::optional<core::LedgerEntry> entry =
            hash.empty() ? std::nullopt : m_ledger.NewestRegistered(hash, core::SettingsDigest(*record));
        if (!entry || upgrade::ReadDocumentId(entry->output) != entry->documentId)
            return false;
        if (entry->state != core::LedgerEntry::State::Done)
            m_ledger.Done(entry->row, entry->output);
        DocumentLine line;
        line.source = source;
        line.status = "published";
        line.ok = true;
        line.output = entry->output;
        line.documentId = std::to_string(entry->documentId);
        Settle(line);
        m_context.Out().Document(line);
        return true;
    }

    // The settings every document starts from, read once and again only
    // when the settings file changes; false with the status when they cannot
    // be had (kExitUnusable: the server cannot be used now).
    bool Prepared(int& status)
    {
        const std::optional<std::int64_t> stamp = ChangeStamp(m_settingsPath);
        if (m_templ && stamp == m_settingsStamp)
            return true;
        PreparedPublish prepared;
        status = PreparePublish(m_context, m_options, prepared);
        if (status != kExitDone)
            return false;
        m_settingsPath = m_options.settingsGiven ? m_options.settingsPath : prepared.server->SettingsFile();
        m_settingsStamp = ChangeStamp(m_settingsPath);
        m_templ = std::move(prepared.templ);
        return true;
    }

    static std::optional<std::int64_t> ChangeStamp(const std::string& path)
    {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + st.st_size;
    }

    int Publish(const std::vector<std::string>& batch)
    {
        int status = kExitDone;
        if (!Prepared(status))
            return status;

        std::vector<std::string> sources;
        bool allOk = true;
        for (const std::string& relative : batch) {
            if (m_leftBehind.count(relative) && AlreadyDone(relative, *m_templ))
                continue;
            // A source from a folder of in/ has its document in that folder of out/.
            platform::CreateFolders(platform::FolderOf(m_folder.OutPath(relative)));
            sources.push_back(m_folder.WorkPath(relative));
        }
        PlannedSources plan;
        PlanSources(
            sources, [&](const std::string& source) { return m_folder.OutPath(RelativeOf(source)); },
            m_options.existing, plan);
        for (DocumentLine& line : plan.refusedLines) {
            Settle(line);
            m_context.Out().Document(line);
            allOk = false;
        }
        plan.refusedLines.clear();
        if (plan.movies.empty())
            return allOk ? kExitDone : kExitSomeFailed;
        // The workers keep their connections from run to run; a server that
        // went away in between is waited for by the engine.
        PreparedPublish prepared;
        prepared.kept = &m_connections;
        prepared.templ = std::make_unique<core::DocumentSettings>();
        std::memcpy(static_cast<void*>(prepared.templ.get()), m_templ.get(), sizeof(core::DocumentSettings));
        core::ServerWatch watch{kServerPatience};
        const RowHook hook = [this](DocumentLine& line) { Settle(line); };
        status = PublishPlanned(m_context, m_options, prepared, plan, m_ledger, watch, hook, true);
        return allOk || status != kExitDone ? status : kExitSomeFailed;
    }

    Context& m_context;
    const PublishOptions& m_options;
    core::WatchedFolder& m_folder;
    const bool m_once;
    core::PublishLedger m_ledger;
    std::deque<std::string> m_pending;
    // Sources found in a working folder at the start, or kept there while
    // the server could not be used: their documents may stand already.
    std::set<std::string> m_leftBehind;
    bool m_allOk = true;
    std::unique_ptr<core::DocumentSettings> m_templ;
    std::vector<std::unique_ptr<server::OrvanServer>> m_connections;
    std::string m_settingsPath;
    std::optional<std::int64_t> m_settingsStamp;
};

int RunWatch(Context& context, const Arguments& arguments)
{
    context.Out().SetJson(arguments.Has("json"));
    if (arguments.Operands().size() != 1)
        return context.UsageError(arguments.Operands().empty() ? "no FOLDER given" : "one FOLDER only");
    PublishOptions options;
    if (const int status = ParsePublishOptions(context, arguments, options); status != kExitDone)
        return status;
    core::WatchOptions watchOptions;
    if (arguments.Has("pattern")) {
        watchOptions.pattern = arguments.Value("pattern");
        if (watchOptions.pattern.empty())
            return context.UsageError("--pattern takes a pattern of file names, such as '*.swf'");
    }
    if (arguments.Has("settle") && !ParseMilliseconds(arguments.Value("settle"), watchOptions.settleMs))
        return context.UsageError("--settle takes milliseconds from 0 to " + std::to_string(kMostSettleMs));
    watchOptions.recursive = arguments.Has("recursive");

    const std::string path = arguments.Operands().front();
    if (!platform::IsDirectory(path))
        return context.UsageError("'" + path + "' is not a folder");
    core::WatchedFolder folder(path, watchOptions);
    std::string error;
    if (!folder.Open(error)) {
        context.Out().Message(error);
        return kExitUnusable;
    }
    Watcher watcher(context, options, folder, arguments.Has("once"));
    return watcher.Run();
}

}  // namespace

Command WatchCommand()
{
    static const std::string description =
        "Publishes every movie that arrives in FOLDER/in/, with the options of jxd publish, until it is stopped "
        "(SIGTERM or SIGINT: the documents being built are finished first). FOLDER/out/ receives the documents, "
        "FOLDER/done/ the sources published, and FOLDER/failed/ the sources that were not, each with NAME.reason "
        "beside it (the status and the reason of its line). Sub-folders of in/ (with --recursive) are kept under "
        "out/, done/ and failed/. Nothing is ever deleted, and no name in done/ or failed/ is replaced: a taken name "
        "becomes NAME-1, NAME-2 and so on.\n\n"
        "A file has arrived when it was moved into in/, or when its size and time have not changed for --settle "
        "milliseconds after it was written. Hidden names, names beginning with ~ or ending in .part, .tmp, "
        ".crdownload or ~, and names the --pattern does not match are left alone.\n\n"
        "Each file is claimed by moving it into a working folder of this process (FOLDER/.work/) before anything "
        "is sent, so several watchers over one folder, on one machine or on several sharing it, publish each file "
        "once. Whatever stops a watcher, the next one to start finishes what its working folder holds, through the "
        "publish ledger: no source is lost and no document registered twice. A server that cannot be reached is "
        "waited for; no source is moved to failed/ for it.\n\n"
        "One line per document, as jxd publish writes them, with the source as it was dropped in in/. As a systemd "
        "service (jxd-watch@.service) it tells systemd when it is ready and when it is stopping.\n\n"
        "Exit status: 0 when stopped by a signal; with --once, that of jxd publish for what was in in/ (3: the "
        "server cannot be used, the sources stay claimed for the next run); 2 bad usage.\n\n" +
        SettableKeysHelp();
    static const std::vector<OptionSpec> options = [] {
        std::vector<OptionSpec> specs = PublishOptionSpecs();
        specs.push_back({"pattern", 0, true, "GLOB", "publish the files whose names match GLOB, in any letter case "
                                                     "(default *.swf)"});
        specs.push_back({"settle", 0, true, "MS",
                         "a file written in in/ has arrived once unchanged for MS milliseconds (default 2000)"});
        specs.push_back({"recursive", 'r', false, nullptr, "also watch the folders in in/"});
        specs.push_back({"keep-sources", 0, false, nullptr,
                         "keep published sources in done/ (they always are: no source is ever deleted)"});
        specs.push_back({"once", 0, false, nullptr,
                         "publish what is in in/ now (waiting for files still being written) and exit"});
        specs.push_back({"json", 0, false, nullptr, "one JSON object per line"});
        return specs;
    }();
    return Command{"watch",
                   "publish the movies dropped into a folder, as they arrive",
                   "[OPTION]... FOLDER",
                   description.c_str(),
                   options,
                   &RunWatch,
                   true};
}

}  // namespace jxd
