/*
 * Publishes a run's documents on several threads at once. Each worker has its own server
 * connection and engine, and all of them share one serialized client, the publication keys, the
 * build slots, the run's sources, ledger, output names and server watch. Workers take document
 * indexes from a shared counter until every index is taken, a key failure or a lost server halts
 * them all, or the client asks to stop. After the join, documents never begun get not-started
 * rows, the engines' times are summed and recorded, and the connections are handed back before the
 * run's end is returned.
 */
#include "core/publish/PublishJobs.h"

#include "core/publish/PublicationKeys.h"
#include "core/server/OrvanServer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace core {
namespace {

// The run's client for the workers: one call at a time.
class SharedClient : public PublishClient {
public:
    // Every call holds one mutex, so questions, messages, progress and rows from different workers
    // reach the real client one at a time and never interleave.
    explicit SharedClient(PublishClient& client) : m_client(client) {}

    ConflictAnswer OutputExists(const OutputConflict& conflict) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_client.OutputExists(conflict);
    }
    bool AlreadyPublished(const std::string& title, const std::string& question) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_client.AlreadyPublished(title, question);
    }
    void Progress(const PublishProgress& progress) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_client.Progress(progress);
    }
    void Message(const platform::MessageRequest& message) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_client.Message(message);
    }
    void Row(const DocumentOutcome& outcome) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_client.Row(outcome);
    }
    bool StopRequested() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_client.StopRequested();
    }
    bool AbandonRequested() override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_client.AbandonRequested();
    }

private:
    std::mutex m_lock;
    PublishClient& m_client;
};

}  // namespace

RunEnd PublishSideBySide(const SideBySideRun& run, PublishClient& client)
{
    const int count = static_cast<int>(run.sources.size());
    // Example: jobs 8 with 3 sources gives 3 workers; with no sources there is still one worker,
    // which finds index 0 not below a count of 0 and returns.
    const int jobs = std::clamp(run.jobs, 1, std::max(1, count));
    // hardware_concurrency may report 0, so at least one build slot is kept.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    SharedClient shared(client);
    PublicationKeys keys;
    BuildSlots slots(run.buildSlots > 0 ? run.buildSlots : cores);

    struct Worker {
        std::unique_ptr<server::OrvanServer> server;
        std::unique_ptr<PublishEngine> engine;
        std::unique_ptr<DocumentSettings> record;
    };
    std::vector<Worker> workers(static_cast<std::size_t>(jobs));
    // One RunSources object for all engines, so its files are looked up only once for the whole
    // run.
    std::vector<std::string> neverReplaced = run.sources;
    neverReplaced.insert(neverReplaced.end(), run.alsoSources.begin(), run.alsoSources.end());
    const auto sources = std::make_shared<RunSources>(std::move(neverReplaced));
    for (Worker& worker : workers) {
        worker.server = run.connect();
        worker.engine = std::make_unique<PublishEngine>(*worker.server, shared);
        worker.engine->SetRunSources(sources);
        worker.engine->SetPublicationKeys(&keys);
        worker.engine->SetBuildSlots(&slots);
        worker.engine->SetLedger(run.ledger);
        worker.engine->SetOutputNames(run.names);
        worker.engine->SetNameTaken(run.nameTaken);
        worker.engine->SetServerWatch(run.watch);
        worker.record = std::make_unique<DocumentSettings>();
    }

    // fetch_add hands each index to exactly one worker.
    std::atomic<int> next{0};
    std::atomic<bool> keyFailed{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> serverLost{false};
    const auto work = [&](Worker& worker) {
        for (;;) {
            // The flags are checked before an index is taken, so after a key failure or a lost
            // server no worker begins another document.
            if (keyFailed.load() || serverLost.load())
                return;
            if (shared.StopRequested()) {
                stopped.store(true);
                return;
            }
            const int index = next.fetch_add(1);
            if (index >= count)
                return;
            run.fill(index, *worker.record);
            const std::optional<DocumentOutcome> outcome = worker.engine->Publish(*worker.record, index, count);
            // No outcome means the publication key could not be had, and the engine wrote no row,
            // so the failed row is written here.
            if (!outcome) {
                keyFailed.store(true);
                DocumentOutcome failed;
                failed.index = index;
                failed.source = run.sources[static_cast<std::size_t>(index)];
                failed.status = DocumentOutcome::Status::Failed;
                failed.detail = "Failed to get publication key.";
                shared.Row(failed);
                return;
            }
            if (worker.engine->ServerLost()) {
                serverLost.store(true);
                return;
            }
            // The worker still returns to the top of the loop, where the client's StopRequested
            // decides whether it goes on.
            if (outcome->status == DocumentOutcome::Status::Stopped)
                stopped.store(true);
        }
    };
    std::vector<std::thread> threads;
    // Worker 0 runs on the calling thread, and the others each get a thread of their own.
    for (std::size_t i = 1; i < workers.size(); ++i)
        threads.emplace_back(work, std::ref(workers[i]));
    work(workers.front());
    for (std::thread& thread : threads)
        thread.join();

    // What was never begun.
    for (int index = next.load(); index < count; ++index) {
        // next is the first index no worker took; a worker that quits on a flag or a stop takes
        // none, and one that fetched past count leaves next beyond count, so the loop adds
        // nothing.
        DocumentOutcome notStarted;
        notStarted.index = index;
        notStarted.source = run.sources[static_cast<std::size_t>(index)];
        notStarted.status = DocumentOutcome::Status::NotStarted;
        notStarted.detail = "not started";
        shared.Row(notStarted);
    }

    PublishRunTimes times;
    for (const Worker& worker : workers)
        times += worker.engine->Times();
    RecordPublishRunTimes(times);
    if (run.release)
        for (Worker& worker : workers) {
            // The engine holds a reference to its server, so it is destroyed before the server is
            // handed back.
            worker.engine.reset();
            run.release(std::move(worker.server));
        }
    // A key failure outranks a lost server, which outranks a stop.
    if (keyFailed.load())
        return RunEnd::KeyFailed;
    if (serverLost.load())
        return RunEnd::ServerLost;
    return stopped.load() ? RunEnd::Stopped : RunEnd::Done;
}

}  // namespace core
