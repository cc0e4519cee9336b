#pragma once
// Many documents side by side: up to `jobs` documents in flight, each worker
// with a publish engine and a server client (a connection) of its own, so
// that builds (at most one per processor core) overlap with the waits on the
// server. Each publication's key is fetched once per run. The client is
// called by one worker at a time.

#include "core/publish/PublishEngine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {
class OrvanServer;
}

namespace core {

struct SideBySideRun {
    // The sources of the run, in order; document i is made from source i.
    std::vector<std::string> sources;
    // Further files no output may replace (other sources named with the run).
    std::vector<std::string> alsoSources;
    // Fills `record` with the settings, paths and title of document `index`.
    std::function<void(int index, DocumentSettings& record)> fill;
    // A server client for a worker (a new connection each time).
    std::function<std::unique_ptr<server::OrvanServer>()> connect;
    // When set, each worker's client is handed back at the end of the run,
    // for the next run to take up again, instead of being closed.
    std::function<void(std::unique_ptr<server::OrvanServer>)> release;
    int jobs = 4;
    // Builds at once; 0: one per processor core.
    int buildSlots = 0;
    // The publish ledger, the names of the run's documents, the rule for a
    // name taken meanwhile and the wait for a server that went away (see
    // PublishEngine); null: none.
    PublishLedger* ledger = nullptr;
    OutputNames* names = nullptr;
    PublishEngine::NameTaken nameTaken = PublishEngine::NameTaken::Fail;
    ServerWatch* watch = nullptr;
};

// Publishes every document and reports each row as it is known, in the order
// the documents finish. A document whose publication key cannot be had stops
// the run: it gets a failed row; so does a server that stays away longer
// than the watch waits (RunEnd::ServerLost); the documents not begun when the
// run stops (those ways or because the client asked) get rows "not started".
// Throws std::bad_alloc when a worker's blocks cannot be had.
RunEnd PublishSideBySide(const SideBySideRun& run, PublishClient& client);

}  // namespace core
