#pragma once
// The publish ledger: what the publish engine did, kept in an SQLite file in
// the writer's state folder beside the log. It is a cache of our own actions,
// never a source of truth: a missing ledger is begun anew, a damaged one is
// set aside (renamed, the publisher told) and begun anew, and a ledger that
// cannot be written at all only costs the rerun of a killed run its shortcut.
//
// For each document a row is written before its registration is sent and
// completed when the document's file has its name. A rerun finds the rows a
// killed run left unfinished and completes them without registering again.
// The ledger also tells which process is writing to which output, so two
// processes over one tree never claim the same document name.
//
// Several processes (and the workers of one) share one ledger file: every
// call is one short transaction, waiting for the others' locks. No key is
// ever stored; a document's key comes back from the server by its hash.
//
// Thread-safe: the workers of a run share one object.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Who wrote a row or holds a claim: the process as the machine knows it.
struct LedgerProcess {
    std::string host;    // the machine's host name
    std::string bootId;  // /proc/sys/kernel/random/boot_id
    std::int64_t pid = 0;
    std::int64_t startTicks = 0;  // field 22 of /proc/PID/stat

    // This very process.
    static LedgerProcess Self();
    // Whether the process may still be running: on this machine, since its
    // boot, a process of that pid that started at that time. A process of
    // another machine is taken as running.
    bool MayBeRunning() const;
    bool operator==(const LedgerProcess& other) const = default;
};

struct LedgerEntry {
    enum class State {
        Registering,  // the registration was (or was about to be) sent
        Registered,   // the server gave the document id; the file has no name yet
        Done,         // the document stands at `output`
        Failed,       // the registration was refused, or the document could not be named
    };

    std::int64_t row = 0;    // the ledger's own number; 0 before Begin
    std::string source;      // absolute path of the source
    std::string sourceHash;  // lowercase hexadecimal SHA-256 of the source
    std::string settingsDigest;  // SettingsDigest() of the document's settings
    std::string output;      // absolute path of the document
    std::string publication; // publication id; empty for a document without one
    std::string title;       // the title registered
    std::string rights;      // the rights as registered, in words (one line)
    std::int32_t documentId = 0;  // 0 until the server gave one
    State state = State::Registering;
    std::int64_t started = 0;   // seconds since 1970 (UTC) of Begin
    std::int64_t finished = 0;  // seconds since 1970 of Done or Failed; 0 before
    std::string failure;        // why it failed; empty otherwise
    LedgerProcess process;      // who wrote it
};

// "registering", "registered", "done", "failed".
const char* LedgerStateName(LedgerEntry::State state);

class PublishLedger {
public:
    // The ledger file of this user: "<state folder>/publish-ledger.sqlite".
    static std::string DefaultPath();

    enum class Mode {
        Write,  // as a publish run keeps it
        Read,   // to look it up: nothing is created, set aside or changed
    };

    // Opens the ledger at `path`, creating it (mode 0600) and its folder.
    // A file that is no ledger of ours or is damaged is renamed to
    // "<path>.damaged-<YYYYmmdd-HHMMSS>" and a new one begun; Problem() then
    // says so in one line for the publisher. When no ledger can be had at
    // all, Usable() is false, Problem() says why, and every call below does
    // nothing and finds nothing.
    //
    // Opened to read, a missing or empty ledger is simply not Usable() (with
    // no Problem()), and a damaged or foreign file is left where it is for
    // the next publish run to set aside, Problem() saying so.
    explicit PublishLedger(const std::string& path = DefaultPath(), Mode mode = Mode::Write);
    ~PublishLedger();
    PublishLedger(const PublishLedger&) = delete;
    PublishLedger& operator=(const PublishLedger&) = delete;

    bool Usable() const;
    // What went wrong with the ledger (set aside, unwritable); empty when
    // all is well. Also set when a later write fails.
    std::string Problem() const;
    const std::string& Path() const { return m_path; }

    // --- One document ------------------------------------------------------
    // Writes the row before the registration is sent: state Registering,
    // started now, this process. Gives the row (0 when not usable).
    std::int64_t Begin(const LedgerEntry& entry);
    // The server registered the document under `documentId`.
    void Registered(std::int64_t row, std::int32_t documentId);
    // The document stands at `output` (which may differ from the one begun
    // with, after a rename).
    void Done(std::int64_t row, const std::string& output);
    // The registration was refused, or the document could not be finished.
    void Failed(std::int64_t row, const std::string& failure);

    // The newest unfinished row (Registering or Registered) for `source` with
    // these settings whose process is this one or no longer running.
    std::optional<LedgerEntry> Unfinished(const std::string& source, const std::string& settingsDigest);
    // Whether some row with this source hash and settings is unfinished and
    // its process is this one or no longer running (the run's own unfinished
    // work, found by its hash).
    std::optional<LedgerEntry> UnfinishedByHash(const std::string& sourceHash, const std::string& settingsDigest);
    // The newest row with this source hash and settings that the server gave
    // a document id (registered or done), whoever wrote it.
    std::optional<LedgerEntry> NewestRegistered(const std::string& sourceHash, const std::string& settingsDigest);

    // --- What was published ---------------------------------------------
    // Rows newest first: all of them, or those whose document id is
    // `documentId` (when not 0), or whose source or output is one of `paths`
    // (absolute paths).
    std::vector<LedgerEntry> History(std::int32_t documentId, const std::vector<std::string>& paths);
    // The same rows handed to `each` one at a time as they are read, so that
    // the history of a whole catalogue is never held at once; `each` returns
    // false to stop, and must not call this object.
    void EachInHistory(std::int32_t documentId, const std::vector<std::string>& paths,
                       const std::function<bool(const LedgerEntry&)>& each);

    // --- Output names across processes ------------------------------------
    // Claims `output` (an absolute path; `foldsCase`: its folder treats names
    // that differ in letter case alike, so the claim is on the folded name)
    // for this process. False when another process that may still be running
    // holds it; a claim of a process no longer running is taken over. A
    // claim this process holds already is true.
    bool ClaimOutput(const std::string& output, bool foldsCase);
    // Gives the claim up (after the document was named, or failed).
    void ReleaseOutput(const std::string& output, bool foldsCase);

    // The open SQLite connection (defined where the ledger is written).
    struct Database;

private:
    std::string m_path;
    mutable std::mutex m_lock;
    std::unique_ptr<Database> m_db;
    std::string m_problem;
};

}  // namespace core
