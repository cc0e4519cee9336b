#pragma once
// The publish run without any window: for each document its source is
// checked, the output conflict settled, the settings turned into the
// builder's blocks and the rights summary, the publication key fetched, the
// document built, registered with the server (asking when the server knows it
// already), the publication's key stored when it had none, the document id
// written and the outcome reported as a row.
//
// What the run must ask or tell goes through a PublishClient: the main window
// answers with its dialogs, the command line from its options.
//
// The new document is built into a file without a name in the output's
// folder; it takes the output's name only once it is built, registered and
// numbered, so an earlier document there stays as it was until then, and a
// document that fails, is abandoned or whose program is killed leaves
// nothing behind.

#include "KVQwBlocks.h"
#include "core/publish/BuildParams.h"
#include "core/publish/DocumentSettings.h"
#include "platform/LowMemory.h"
#include "platform/MessageBox.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {
class OrvanServer;
}

namespace core {

class BuildThread;
class OutputNames;
class PublishLedger;

// Where the time of a publish run went. Whatever a run spends outside these
// two is asking, telling and waiting.
struct PublishRunTimes {
    using Duration = std::chrono::steady_clock::duration;
    // From the start of each builder thread until its build has returned.
    Duration building{};
    // The publication key, registration and key storage requests, with any
    // question they asked.
    Duration serverRequests{};
    // Builder threads started.
    int builds = 0;

    PublishRunTimes& operator+=(const PublishRunTimes& other);
};

// Told the times of every run when it ends (benchmarks install one).
class PublishTimingRecorder {
public:
    virtual ~PublishTimingRecorder() = default;
    virtual void RunEnded(const PublishRunTimes& times) = 0;
};
// Null: none.
void InstallPublishTimingRecorder(PublishTimingRecorder* recorder);
void RecordPublishRunTimes(const PublishRunTimes& times);

// --- Sources ---------------------------------------------------------------

// The row text of a source that is not a Flash movie.
inline constexpr const char* kNotFlashMovie = "not a Flash movie";

// Whether `path` can be a source: a regular file that starts with a Flash
// signature ("FWS", "CWS" or "ZWS").
struct SourceCheck {
    enum class Problem { None, Unreadable, NotFlash };
    Problem problem = Problem::None;
    // For an unreadable source, what the user is told ("Error reading file
    // ...\nError N"); for the rest empty.
    std::string message;
    int error = 0;  // errno of an unreadable source
    bool Ok() const { return problem == Problem::None; }
};
SourceCheck CheckSource(const std::string& path);

// --- What the run asks and tells -------------------------------------------

// A file stands at the output of a document.
struct OutputConflict {
    int index = 0;  // of the document in its run
    std::string output;
    // The file is one of the run's sources: it can never be replaced, so the
    // question comes back until another name is given or the document skipped.
    bool isSource = false;
    // There is more than one document: "replace all" may be answered.
    bool replaceAllOffered = false;
};

struct ConflictAnswer {
    enum class Choice {
        Replace,     // write to `name`
        ReplaceAll,  // the same, and replace every later existing output without asking
        Skip,        // do not publish the document
        FreeName,    // write to the first free numbered name beside the output ("film-1.jxd")
    };
    Choice choice = Choice::Skip;
    // The name to write to: the output itself to replace it. Another name is
    // asked about in turn when a file stands there too; an empty one asks
    // again. A name without a folder goes into the output's folder.
    std::string name;
};

struct PublishProgress {
    int index = 0;  // of the document in its run
    int count = 0;
    // Percent of the run and of the document; -1 until the document has set
    // them (one that ends before it is begun leaves the bars as they are).
    int overall = -1;
    int document = -1;
    std::string info;  // what is being done ("Applying document rights on film.swf")
};

struct DocumentOutcome {
    // NotStarted: the run stopped before the document was begun.
    enum class Status { Succeeded, Failed, Skipped, Stopped, NotStarted };
    int index = 0;
    std::string source;
    // The document as the status row names it; empty when skipped.
    std::string output;
    Status status = Status::Failed;
    // What the window's status row says after "failed ": "- Skipped",
    // "- Output file is in use.", ...; empty when the reason was told in a
    // message.
    std::string reason;
    // What went wrong in plain words: the reason without its dash, or else the
    // first message told about the document; empty on success.
    std::string detail;
    std::int32_t documentId = 0;  // 0: the server gave none
    // Stopped because the user cancelled one of its requests; its reason is
    // "- Cancelled." and nothing else was told.
    bool cancelled = false;

    bool Succeeded() const { return status == Status::Succeeded; }
    // The status row's text: "succeeded" or "failed " followed by the reason.
    std::string StatusText() const;
};

class PublishClient {
public:
    virtual ~PublishClient() = default;
    // A file stands at the output of a document: what to do.
    virtual ConflictAnswer OutputExists(const OutputConflict& conflict) = 0;
    // The server knows the document already (by its hash): true to update
    // its registration. `question` is what the user is asked.
    virtual bool AlreadyPublished(const std::string& title, const std::string& question) = 0;
    // The state of the run; also called at least every 10 ms while a
    // document is being built (the window looks after its messages then).
    virtual void Progress(const PublishProgress& progress) {}
    // Something the user is told (a failure, a warning). By default a box.
    virtual void Message(const platform::MessageRequest& message);
    // The outcome of one document, once it is known.
    virtual void Row(const DocumentOutcome& outcome) = 0;
    // Looked at before each document: true once the run should stop; the
    // documents not begun are reported as not started.
    virtual bool StopRequested() { return false; }
    // Looked at before a built document is registered: true when the
    // document in progress is to be abandoned (nothing of it is left) and
    // reported as stopped. By default a stop abandons it; a client that lets
    // the documents in flight finish on a stop says otherwise.
    virtual bool AbandonRequested() { return StopRequested(); }
};

// The publication keys of a run, shared by the engines that publish its
// documents side by side: each publication's key is fetched once, and a
// publication without one takes the key of the first of its documents that
// is registered, which the others then wait for.
class PublicationKeys;

// How many documents may be built at once by the engines of one run (one per
// processor core): a build waits for a free slot.
class BuildSlots {
public:
    explicit BuildSlots(int slots) : m_free(slots < 1 ? 1 : slots) {}
    void Acquire();
    void Release();

private:
    std::mutex m_lock;
    std::condition_variable m_freed;
    int m_free;
};

// Waits for a server that could not be reached: the requests of a run that
// has lost its server are tried again, with growing pauses, for a bounded
// time; a document is not built while the server is away. Shared by the
// engines of a run.
class ServerWatch {
public:
    using Duration = std::chrono::steady_clock::duration;
    explicit ServerWatch(Duration patience) : m_patience(patience) {}

    // The server did not answer `server`'s last request: waits until it
    // answers a request that changes nothing, or the patience since it was
    // first found away has run out (false), or `stop` says to stop (false).
    bool WaitForServer(server::OrvanServer& server, const std::function<bool()>& stop);
    // Whether the server was found away and has not answered since.
    bool Away();
    // The patience ran out: the run gives up on the server.
    bool GaveUp();

private:
    const Duration m_patience;
    std::mutex m_lock;
    bool m_away = false;
    bool m_gaveUp = false;
    std::chrono::steady_clock::time_point m_awaySince;
};

// The hash the builder registers a source under: lowercase hexadecimal
// SHA-256 of its bytes; empty when it cannot be read.
std::string SourceHash(const std::string& path);

// The digest of the settings a document is published with (everything but
// its paths and the run's flags): lowercase hexadecimal SHA-256.
std::string SettingsDigest(const DocumentSettings& document);

// The sources of a run: an output that is one of them (by path, or the same
// file under another name) is never replaced. Their files are looked up
// once, when the first output exists. Shared by the engines of a run.
class RunSources {
public:
    explicit RunSources(std::vector<std::string> paths);
    bool Contains(const std::string& path);

private:
    std::mutex m_lock;
    std::vector<std::string> m_paths;  // sorted
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_files;  // device and inode, sorted
    bool m_lookedUp = false;
};

// One document after another, through one server client. Its blocks and the
// key material live no longer than the engine.
class PublishEngine {
public:
    // Throws std::bad_alloc when the print block (below 4 GiB) cannot be had;
    // platform::LowMemoryError() says why.
    PublishEngine(server::OrvanServer& server, PublishClient& client);
    ~PublishEngine();
    PublishEngine(const PublishEngine&) = delete;
    PublishEngine& operator=(const PublishEngine&) = delete;

    // The sources of the whole run: an output that is one of them (by path,
    // or the same file under another name) is never replaced.
    void SetRunSources(std::vector<std::string> sources);
    void SetRunSources(std::shared_ptr<RunSources> sources);
    // The flag "replace every existing output" lives here (the window keeps
    // it for the rest of the program); by default the engine's own.
    void SetReplaceAllFlag(std::uint8_t* flag);
    // Publication keys shared with other engines of the run; null: each
    // document asks the server for its publication's key.
    void SetPublicationKeys(PublicationKeys* keys);
    // Build slots shared with other engines of the run; null: none needed.
    void SetBuildSlots(BuildSlots* slots);
    // The publish ledger: rows before each registration, completed when the
    // document is named; a document a killed run registered is finished
    // without registering it again. Null: none.
    void SetLedger(PublishLedger* ledger);
    // The names of the run's documents, claimed while each is made. Null:
    // the engine only looks at what stands on disk.
    void SetOutputNames(OutputNames* names);
    // What a document does when its name is taken by the time it is named
    // (another process wrote a document there meanwhile): fail, or take the
    // first free numbered name. A file the run chose to replace is replaced.
    enum class NameTaken { Fail, NextFreeName };
    void SetNameTaken(NameTaken rule) { m_nameTaken = rule; }
    // Requests that find the server away wait for it. Null: they fail at once.
    void SetServerWatch(ServerWatch* watch) { m_watch = watch; }
    // The server stayed away longer than the watch waits: the run ends.
    bool ServerLost() const { return m_serverLost; }

    // Publishes one document (`index` of `count` in the run) and reports its
    // row. Nothing (and no row) when the run must stop because the
    // publication key could not be had.
    std::optional<DocumentOutcome> Publish(const DocumentSettings& document, int index, int count);

    const PublishRunTimes& Times() const { return m_times; }

private:
    class Document;
    friend class Document;

    std::optional<DocumentOutcome> PublishDocument(Document& doc);
    bool SettleConflict(Document& doc, std::string& output);
    bool ClaimOutput(Document& doc, std::string& output);
    bool NameDocument(Document& doc, std::string& output);
    bool FinishingUnfinished(Document& doc, KeyBuffer& keyBuffer);
    void FillRegistration(Document& doc);
    bool AdoptRegistration(Document& doc);
    void TellAlreadyPublished(Document& doc, const std::string& hash);
    bool SettleOnPublicationKey(Document& doc, const std::string& publicationId, std::string& keyText);
    void BeginLedgerRow(Document& doc);
    bool IsRunSource(const std::string& path);
    bool DecodeKey(const std::string& keyText, KeyBuffer& keyBuffer);
    bool Build(Document& doc, KeyBuffer& keyBuffer);
    bool Register(Document& doc);
    template <typename Step>
    bool Request(Step&& step);
    void Tell(Document& doc, const std::string& text, const std::string& caption, platform::MsgIcon icon);

    server::OrvanServer& m_server;
    PublishClient& m_client;
    platform::LowBlock<PrintWatermarkParams> m_print;
    BuildContext m_context;
    BuildFlags m_flags;
    KeyBuffer m_keyBuffer{};
    std::uint8_t m_keyArea[500] = {};
    std::uint8_t m_ownReplaceAll = 0;
    std::uint8_t* m_replaceAll = &m_ownReplaceAll;
    PublicationKeys* m_keys = nullptr;
    BuildSlots* m_buildSlots = nullptr;
    PublishRunTimes m_times;
    std::unique_ptr<BuildThread> m_finishedBuild;
    PublishLedger* m_ledger = nullptr;
    OutputNames* m_names = nullptr;
    NameTaken m_nameTaken = NameTaken::Fail;
    ServerWatch* m_watch = nullptr;
    bool m_serverLost = false;
    bool m_cancelled = false;  // the user cancelled a request of the document
    std::string m_unreachable;  // what the last attempt to reach the server told

    std::shared_ptr<RunSources> m_runSources;
};

// The documents of one run as the window holds them.
class PublishList {
public:
    virtual ~PublishList() = default;
    virtual int Count() const = 0;
    virtual DocumentSettings& Document(int index) = 0;
    // After the row of document `index`, when another follows: the window
    // gives the next document this one's settings.
    virtual void Finished(int index) {}
};

// How a run ended.
enum class RunEnd {
    Done,        // every document it was to publish has its row
    KeyFailed,   // a publication key could not be had: the run stopped there
    Stopped,     // the client asked to stop
    ServerLost,  // the server stayed away longer than the run waits for it
};

// The window's run: from `start`, one document or (with `all`) it and every
// later one, in turn, each after the first with the settings of the one
// before. The list's sources are the run's sources. The engine's times go to
// the timing recorder at the end.
RunEnd PublishInTurn(PublishEngine& engine, PublishList& list, int start, bool all);

}  // namespace core
