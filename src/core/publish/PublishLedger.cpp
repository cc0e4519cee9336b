/*
 * Keeps the publish ledger in one SQLite file. OpenLedger checks that the path is a regular file
 * of ours, turns on write-ahead logging and lays out the tables on the first write; the
 * constructor sets a damaged or foreign file aside, with its journal companions, and begins anew.
 * Each public call takes m_lock, works on the single connection through the scoped Statement
 * wrapper, and records a failed write in m_problem instead of throwing. Rows and claims are
 * stamped with LedgerProcess::Self(), and MayBeRunning checks a stored process against /proc to
 * tell work left by an ended process from work of a live one.
 */
#include "core/publish/PublishLedger.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace core {

namespace {

// Marks the file as ours ("JXDL"): a database of something else that happens
// to sit at the ledger's path is set aside rather than written into.
constexpr int kApplicationId = 0x4A58444C;
// Written into user_version when the ledger is laid out; nothing in this file reads it back.
constexpr int kSchemaVersion = 1;
// How long a call waits for another process's transaction before it gives up
// on the ledger for that call.
constexpr int kBusyMilliseconds = 60000;

// Laid out inside the first write transaction. state holds LedgerEntry::State as 0 to 3,
// document_id 0 means not registered yet, and finished 0 means not ended yet. The indexes serve
// the lookups below by source, by hash, by document id and by output. claims is keyed by name, so
// INSERT OR REPLACE leaves at most one claim for each name.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS documents ("
    " row INTEGER PRIMARY KEY,"
    " source TEXT NOT NULL, source_hash TEXT NOT NULL, settings_digest TEXT NOT NULL,"
    " output TEXT NOT NULL, publication TEXT NOT NULL, title TEXT NOT NULL, rights TEXT NOT NULL,"
    " document_id INTEGER NOT NULL DEFAULT 0, state INTEGER NOT NULL,"
    " started INTEGER NOT NULL, finished INTEGER NOT NULL DEFAULT 0, failure TEXT NOT NULL DEFAULT '',"
    " host TEXT NOT NULL, boot_id TEXT NOT NULL, pid INTEGER NOT NULL, start_ticks INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS documents_source ON documents(source, settings_digest);"
    "CREATE INDEX IF NOT EXISTS documents_hash ON documents(source_hash, settings_digest);"
    "CREATE INDEX IF NOT EXISTS documents_id ON documents(document_id);"
    "CREATE INDEX IF NOT EXISTS documents_output ON documents(output);"
    "CREATE TABLE IF NOT EXISTS claims ("
    " name TEXT PRIMARY KEY,"
    " host TEXT NOT NULL, boot_id TEXT NOT NULL, pid INTEGER NOT NULL, start_ticks INTEGER NOT NULL);";

// EntryFrom reads these columns by position, so their order and its column indexes must change
// together. OpenLedger also prepares a select of exactly these columns to tell a table of another
// layout from ours.
const char* const kColumns =
    "row, source, source_hash, settings_digest, output, publication, title, rights, document_id, state,"
    " started, finished, failure, host, boot_id, pid, start_ticks";

// Gives an empty string when the file cannot be opened or is empty, and holds no line ending.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/PID/stat (the start time in clock ticks since boot); 0
// when there is no such process. The command name (field 2) may hold spaces
// and parentheses, so counting starts after its last ')'.
std::int64_t StartTicks(std::int64_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // A process that has ended has no stat file, so it reads as 0 here.
    if (!std::getline(in, stat))
        return 0;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // For "4100 (my (cmd)) S 1 …" the text after the last ')' begins with field 3, the state, so
    // counting starts at 3 and the twentieth token read is field 22.
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22)
            return std::strtoll(field.c_str(), nullptr, 10);
    return 0;
}

// Empty when the name cannot be had. Passing one byte less than the buffer keeps the last byte
// zero, so a name cut short to fit still ends.
std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Whole seconds since the epoch, the unit of the started and finished columns.
std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Only the last component is lowered, with std::tolower byte by byte; the folder part keeps its
// case. "Doc.PDF" and "doc.pdf" in one folder therefore make one claim, while the same name in
// folders differing in case does not.
std::string FoldedName(const std::string& output, bool foldsCase)
{
    if (!foldsCase)
        return output;
    const std::string folder = platform::FolderOf(output);
    std::string name = platform::NameOf(output);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folder + "/" + name;
}

// Local time as year, month and day, a hyphen, then hours, minutes and seconds: fifteen
// characters, so the 32-byte buffer always holds them.
std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// One prepared statement, finalized at the end of its scope.
class Statement {
public:
    // A statement that fails to prepare leaves m_statement null. Ok() is then false and Step()
    // gives SQLITE_ERROR, so callers either check Ok() or treat the failed step as an error.
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    // sqlite3_finalize does nothing with a null statement, so a failed prepare needs no special
    // case here.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_statement != nullptr; }
    Statement& Bind(int n, const std::string& text)
    {
        // SQLITE_TRANSIENT has SQLite copy the text at once, so the string may go out of scope
        // before Step().
        sqlite3_bind_text(m_statement, n, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int n, std::int64_t value)
    {
        sqlite3_bind_int64(m_statement, n, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    // Ready to be stepped again, with other values.
    void Reset()
    {
        // A reset alone keeps the old bindings. Clearing them as well makes any parameter not
        // bound again read as NULL rather than the previous row's value.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    std::string Text(int column) const
    {
        // The bytes are taken by their length rather than up to the first zero, so text holding a
        // zero byte comes back whole. A NULL column gives an empty string.
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// Reads the current row of a select made with kColumns, by column position.
LedgerEntry EntryFrom(const Statement& row)
{
    LedgerEntry entry;
    entry.row = row.Integer(0);
    entry.source = row.Text(1);
    entry.sourceHash = row.Text(2);
    entry.settingsDigest = row.Text(3);
    entry.output = row.Text(4);
    entry.publication = row.Text(5);
    entry.title = row.Text(6);
    entry.rights = row.Text(7);
    entry.documentId = static_cast<std::int32_t>(row.Integer(8));
    const std::int64_t state = row.Integer(9);
    // A stored state outside 0 to 3 reads as Failed instead of becoming an enumerator the code
    // does not know.
    entry.state = state >= 0 && state <= 3 ? static_cast<LedgerEntry::State>(state) : LedgerEntry::State::Failed;
    entry.started = row.Integer(10);
    entry.finished = row.Integer(11);
    entry.failure = row.Text(12);
    entry.process.host = row.Text(13);
    entry.process.bootId = row.Text(14);
    entry.process.pid = row.Integer(15);
    entry.process.startTicks = row.Integer(16);
    return entry;
}

// Masks the extended code down to its primary code, so any extended variant of corrupt or
// not-a-database counts. Only these two codes get a file set aside; every other error is a plain
// failure.
bool Damaged(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

LedgerProcess LedgerProcess::Self()
{
    // Read once per process: a child forked after the first call is a
    // process of its own and must not write its rows or claims in its
    // parent's name. A record, once published, is never freed (another
    // thread may be reading it); a forked child leaves its parent's behind.
    static std::atomic<const LedgerProcess*> current{nullptr};
    const std::int64_t pid = getpid();
    // Comparing the pid catches a fork. The child's getpid() differs from the inherited record, so
    // the child builds a record of its own.
    const LedgerProcess* known = current.load(std::memory_order_acquire);
    if (known && known->pid == pid)
        return *known;
    auto* process = new LedgerProcess;
    process->host = HostName();
    process->bootId = FirstLine("/proc/sys/kernel/random/boot_id");
    process->pid = pid;
    process->startTicks = StartTicks(pid);
    // Expects the record read above (null, or a parent's after a fork) and replaces only that. On
    // failure compare_exchange writes the record another thread stored into `known`.
    if (!current.compare_exchange_strong(known, process, std::memory_order_acq_rel)) {
        // Another thread of this process was first: its record is the same.
        delete process;
        return *known;
    }
    return *process;
}

// Decides in steps. Another host cannot be looked at, so it counts as running. Another boot id
// means every process of that boot has ended. Otherwise the pid must exist now with the same start
// ticks, so a reused pid reads as ended. Example: stored pid 4100 with ticks 9000, now running
// with ticks 12000, gives false.
bool LedgerProcess::MayBeRunning() const
{
    const LedgerProcess& self = Self();
    if (host != self.host)
        return true;
    if (bootId != self.bootId)
        return false;
    if (pid <= 0)
        return false;
    return StartTicks(pid) == startTicks;
}

// Any value not named below falls to "failed", as EntryFrom does.
const char* LedgerStateName(LedgerEntry::State state)
{
    switch (state) {
    case LedgerEntry::State::Registering:
        return "registering";
    case LedgerEntry::State::Registered:
        return "registered";
    case LedgerEntry::State::Done:
        return "done";
    case LedgerEntry::State::Failed:
        return "failed";
    }
    return "failed";
}

// Owns the connection; sqlite3_close_v2 accepts null, so a connection that never opened needs no
// special case.
struct PublishLedger::Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close_v2(db); }

    bool Execute(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // A null handle means sqlite3_open_v2 could not allocate the connection, hence the
    // out-of-memory text and code.
    std::string Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
    int Code() const { return db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM; }
};

namespace {

// Missing: opened to read, there is no ledger yet (no file, or one never
// laid out).
enum class OpenResult { Ok, Missing, Damaged, Failed };

// Opens (and, to write, on first use lays out) the ledger. `why` says what
// failed.
OpenResult OpenLedger(const std::string& path, bool readOnly, std::unique_ptr<PublishLedger::Database>& out,
                      std::string& why);

}  // namespace

std::string PublishLedger::DefaultPath()
{
    return platform::WriterStateFolder(false) + "publish-ledger.sqlite";
}

// Read mode never creates, renames or lays out anything; it only reports. Write mode makes the
// folder and opens the file. On Damaged it renames the file aside and begins once more. On Failed
// the ledger stays unused, with m_problem saying why.
PublishLedger::PublishLedger(const std::string& path, Mode mode) : m_path(path)
{
    if (mode == Mode::Read) {
        std::string why;
        switch (OpenLedger(path, true, m_db, why)) {
        case OpenResult::Ok:
            break;
        case OpenResult::Missing:
            m_db.reset();
            break;
        case OpenResult::Damaged:
            m_db.reset();
            m_problem = "The publish ledger " + path + " is damaged (" + why +
                        "); the next publish run sets it aside.";
            break;
        case OpenResult::Failed:
            m_db.reset();
            m_problem = "The publish ledger " + path + " cannot be read (" + why + ").";
            break;
        }
        return;
    }
    const std::string folder = platform::FolderOf(path);
    if (!folder.empty() && !platform::CreateFolders(folder)) {
        m_problem = "The publish ledger cannot be kept: its folder " + folder + " cannot be made.";
        return;
    }
    std::string why;
    const OpenResult result = OpenLedger(path, false, m_db, why);
    if (result == OpenResult::Ok)
        return;
    m_db.reset();
    if (result == OpenResult::Failed) {
        m_problem = "The publish ledger " + path + " cannot be used (" + why + "); publishing goes on without it.";
        return;
    }
    // Only a Damaged open reaches here. The file is kept under a stamped name beside the path
    // rather than deleted.
    const std::string aside = path + ".damaged-" + Stamp();
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        m_problem = "The publish ledger " + path + " is damaged and cannot be set aside (" + std::strerror(errno) +
                    "); publishing goes on without it.";
        return;
    }
    // The write-ahead log, the shared-memory file and the rollback journal belong to the old file,
    // so the new ledger starts without them. Each one is moved beside the set-aside file, removed
    // when it cannot be moved, and passed over when it is absent.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string companion = path + suffix;
        if (std::rename(companion.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT)
            std::remove(companion.c_str());
    }
    // One more try only: if the fresh file cannot be opened either, the ledger stays unused rather
    // than setting that file aside too.
    if (OpenLedger(path, false, m_db, why) != OpenResult::Ok) {
        m_db.reset();
        m_problem = "The publish ledger " + path + " was damaged and set aside as " + aside +
                    "; a new one cannot be begun (" + why + ").";
        return;
    }
    m_problem = "The publish ledger " + path + " was damaged: it was set aside as " + aside + " and a new one begun.";
}

PublishLedger::~PublishLedger() = default;

bool PublishLedger::Usable() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_db != nullptr;
}

std::string PublishLedger::Problem() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_problem;
}

namespace {

OpenResult OpenLedger(const std::string& path, bool readOnly, std::unique_ptr<PublishLedger::Database>& out,
                      std::string& why)
{
    // Created private before SQLite sees it; its journal files take its mode.
    const int fd = readOnly ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)
                            : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // With O_NOFOLLOW a symbolic link at the path fails the open. Only ENOENT while reading counts
    // as Missing; every other error is Failed.
    if (fd < 0) {
        why = std::strerror(errno);
        return readOnly && errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    }
    // The descriptor serves only to create the file with mode 0600 and to check its type. SQLite
    // opens the path again by itself.
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        why = "it is not a regular file";
        return OpenResult::Failed;
    }

    auto database = std::make_unique<PublishLedger::Database>();
    // No SQLITE_OPEN_CREATE: the file must exist already, which the open above ensured when
    // writing. NOMUTEX leaves serializing to m_lock, which every public call holds while it uses
    // the connection.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &database->db, flags, nullptr) != SQLITE_OK) {
        why = database->Error();
        return Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed;
    }
    // A database locked by another process is waited for, up to 60 seconds, instead of failing at
    // once with SQLITE_BUSY.
    sqlite3_busy_timeout(database->db, kBusyMilliseconds);
    sqlite3_extended_result_codes(database->db, 1);

    // Whose file it is, before anything in it changes (the journal mode is
    // written into it): a database of something else is set aside as it was
    // found. Looked at again below, inside the transaction that lays it out.
    {
        Statement id(database->db, "PRAGMA application_id");
        Statement count(database->db, "SELECT count(*) FROM sqlite_master");
        if (id.Step() != SQLITE_ROW || count.Step() != SQLITE_ROW) {
            why = database->Error();
            return Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed;
        }
        // Foreign means an application id not ours, unless the id is 0 in a file with no tables,
        // which is a new empty file. Example: id 0 with 3 tables gives Damaged; id 0 with 0 tables
        // goes on to be laid out.
        if (id.Integer(0) != kApplicationId && (id.Integer(0) != 0 || count.Integer(0) != 0)) {
            why = "it is not a publish ledger";
            return OpenResult::Damaged;
        }
    }

    // The journal mode is set outside a transaction, before the layout.
    if (!readOnly) {
        Statement wal(database->db, "PRAGMA journal_mode=WAL");
        const int step = wal.Step();
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            why = database->Error();
            return Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed;
        }
    }
    // Its result is not checked; if it fails the connection keeps its default sync level.
    if (!readOnly)
        database->Execute("PRAGMA synchronous=NORMAL");

    // BEGIN IMMEDIATE takes the write lock now, so two processes finding one empty file cannot
    // both lay it out. The ownership check is repeated inside, since another process may have laid
    // the file out since the first look.
    if (!database->Execute(readOnly ? "BEGIN" : "BEGIN IMMEDIATE")) {
        why = database->Error();
        return Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed;
    }
    // Takes the message before rolling back, since the ROLLBACK would replace the connection's
    // last error.
    auto fail = [&](OpenResult result) {
        why = database->Error();
        database->Execute("ROLLBACK");
        return result;
    };
    std::int64_t applicationId = 0;
    std::int64_t tables = 0;
    {
        Statement id(database->db, "PRAGMA application_id");
        if (id.Step() != SQLITE_ROW)
            return fail(Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed);
        applicationId = id.Integer(0);
        Statement count(database->db, "SELECT count(*) FROM sqlite_master");
        if (count.Step() != SQLITE_ROW)
            return fail(Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed);
        tables = count.Integer(0);
    }
    if (applicationId != kApplicationId && (applicationId != 0 || tables != 0)) {
        database->Execute("ROLLBACK");
        why = "it is not a publish ledger";
        return OpenResult::Damaged;
    }
    // An empty file that was never laid out counts as no ledger when reading, and nothing is
    // written into it.
    if (applicationId == 0 && readOnly) {
        database->Execute("ROLLBACK");
        return OpenResult::Missing;
    }
    if (applicationId == 0) {
        // Tables, application id and version are written in one transaction, so an interrupted
        // first open leaves either a complete ledger or an empty file that the next open lays out.
        const std::string layout = std::string(kSchema) + "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                   ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        if (!database->Execute(layout.c_str()))
            return fail(Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed);
    } else {
        // quick_check answers with the single row "ok" when it finds nothing wrong; any other
        // first row, or none, gets the file set aside.
        Statement check(database->db, "PRAGMA quick_check");
        if (check.Step() != SQLITE_ROW || check.Text(0) != "ok") {
            database->Execute("ROLLBACK");
            why = "its pages do not check";
            return OpenResult::Damaged;
        }
        // Preparing a select with LIMIT 0 fails when a table or column is missing, so a file of
        // another layout is caught without reading any rows.
        Statement columns(database->db, (std::string("SELECT ") + kColumns + " FROM documents LIMIT 0").c_str());
        Statement claims(database->db, "SELECT name, host, boot_id, pid, start_ticks FROM claims LIMIT 0");
        if (!columns.Ok() || !claims.Ok()) {
            database->Execute("ROLLBACK");
            why = "its tables are not a ledger's";
            return OpenResult::Damaged;
        }
    }
    if (!database->Execute("COMMIT"))
        return fail(Damaged(database->Code()) ? OpenResult::Damaged : OpenResult::Failed);
    out = std::move(database);
    return OpenResult::Ok;
}

}  // namespace

// The insert runs in autocommit, a transaction of its own. document_id starts at 0 and finished
// takes its default of 0. A failed insert gives 0, the same as an unusable ledger, and Registered,
// Done and Failed ignore row 0.
std::int64_t PublishLedger::Begin(const LedgerEntry& entry)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return 0;
    const LedgerProcess& self = LedgerProcess::Self();
    Statement insert(m_db->db,
                     "INSERT INTO documents (source, source_hash, settings_digest, output, publication, title, rights,"
                     " document_id, state, started, host, boot_id, pid, start_ticks)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, ?11, ?12, ?13)");
    insert.Bind(1, entry.source)
        .Bind(2, entry.sourceHash)
        .Bind(3, entry.settingsDigest)
        .Bind(4, entry.output)
        .Bind(5, entry.publication)
        .Bind(6, entry.title)
        .Bind(7, entry.rights)
        .Bind(8, static_cast<std::int64_t>(LedgerEntry::State::Registering))
        .Bind(9, Now())
        .Bind(10, self.host)
        .Bind(11, self.bootId)
        .Bind(12, self.pid)
        .Bind(13, self.startTicks);
    if (insert.Step() != SQLITE_DONE) {
        m_problem = "The publish ledger could not be written: " + m_db->Error();
        return 0;
    }
    return sqlite3_last_insert_rowid(m_db->db);
}

void PublishLedger::Registered(std::int64_t row, std::int32_t documentId)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db || row == 0)
        return;
    // Clears failure so that a row registered after a failure reads clean. An unknown row changes
    // nothing and goes unreported, since an UPDATE matching no row still ends with SQLITE_DONE.
    Statement update(m_db->db, "UPDATE documents SET document_id = ?1, state = ?2, failure = '' WHERE row = ?3");
    update.Bind(1, static_cast<std::int64_t>(documentId))
        .Bind(2, static_cast<std::int64_t>(LedgerEntry::State::Registered))
        .Bind(3, row);
    if (update.Step() != SQLITE_DONE)
        m_problem = "The publish ledger could not be written: " + m_db->Error();
}

void PublishLedger::Done(std::int64_t row, const std::string& output)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db || row == 0)
        return;
    // output is written again because the name given to the document may differ from the one
    // stored at Begin.
    Statement update(m_db->db, "UPDATE documents SET output = ?1, state = ?2, finished = ?3, failure = '' WHERE row = ?4");
    update.Bind(1, output).Bind(2, static_cast<std::int64_t>(LedgerEntry::State::Done)).Bind(3, Now()).Bind(4, row);
    if (update.Step() != SQLITE_DONE)
        m_problem = "The publish ledger could not be written: " + m_db->Error();
}

void PublishLedger::Failed(std::int64_t row, const std::string& failure)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db || row == 0)
        return;
    // document_id is kept, so a row that failed after registering still shows the id the server
    // gave it.
    Statement update(m_db->db, "UPDATE documents SET state = ?1, finished = ?2, failure = ?3 WHERE row = ?4");
    update.Bind(1, static_cast<std::int64_t>(LedgerEntry::State::Failed)).Bind(2, Now()).Bind(3, failure).Bind(4, row);
    if (update.Step() != SQLITE_DONE)
        m_problem = "The publish ledger could not be written: " + m_db->Error();
}

namespace {

// The newest row the query gives whose process is this one or has ended.
std::optional<LedgerEntry> NewestLeftBehind(Statement& query)
{
    const LedgerProcess& self = LedgerProcess::Self();
    while (query.Step() == SQLITE_ROW) {
        LedgerEntry entry = EntryFrom(query);
        // Rows of another process that may still be running are skipped, so live processes never
        // take over each other's unfinished work. The queries order by row descending, so the
        // first match is the newest.
        if (entry.process == self || !entry.process.MayBeRunning())
            return entry;
    }
    return std::nullopt;
}

}  // namespace

std::optional<LedgerEntry> PublishLedger::Unfinished(const std::string& source, const std::string& settingsDigest)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return std::nullopt;
    // 0 and 1 are the stored values of Registering and Registered.
    Statement query(m_db->db, (std::string("SELECT ") + kColumns +
                               " FROM documents WHERE source = ?1 AND settings_digest = ?2 AND state IN (0, 1)"
                               " ORDER BY row DESC")
                                  .c_str());
    query.Bind(1, source).Bind(2, settingsDigest);
    return NewestLeftBehind(query);
}

std::optional<LedgerEntry> PublishLedger::UnfinishedByHash(const std::string& sourceHash,
                                                           const std::string& settingsDigest)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return std::nullopt;
    Statement query(m_db->db, (std::string("SELECT ") + kColumns +
                               " FROM documents WHERE source_hash = ?1 AND settings_digest = ?2 AND state IN (0, 1)"
                               " ORDER BY row DESC")
                                  .c_str());
    query.Bind(1, sourceHash).Bind(2, settingsDigest);
    return NewestLeftBehind(query);
}

std::optional<LedgerEntry> PublishLedger::NewestRegistered(const std::string& sourceHash,
                                                           const std::string& settingsDigest)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return std::nullopt;
    // 1 and 2 are Registered and Done. document_id != 0 also leaves out rows whose id was never
    // set. The writing process is not looked at here.
    Statement query(m_db->db, (std::string("SELECT ") + kColumns +
                               " FROM documents WHERE source_hash = ?1 AND settings_digest = ?2 AND state IN (1, 2)"
                               " AND document_id != 0 ORDER BY row DESC LIMIT 1")
                                  .c_str());
    query.Bind(1, sourceHash).Bind(2, settingsDigest);
    if (query.Step() != SQLITE_ROW)
        return std::nullopt;
    return EntryFrom(query);
}

std::vector<LedgerEntry> PublishLedger::History(std::int32_t documentId, const std::vector<std::string>& paths)
{
    std::vector<LedgerEntry> entries;
    // Always answers true, so every row is collected.
    EachInHistory(documentId, paths, [&](const LedgerEntry& entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

void PublishLedger::EachInHistory(std::int32_t documentId, const std::vector<std::string>& paths,
                                  const std::function<bool(const LedgerEntry&)>& each)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return;
    const auto failed = [&] { m_problem = "The publish ledger could not be read: " + m_db->Error(); };
    // One transaction: the rows as they stood at its start, and the wanted
    // paths written at once.
    if (!m_db->Execute("BEGIN")) {
        failed();
        return;
    }
    // Ends the transaction on every return below, early ones and a stop by `each` included. A
    // failed COMMIT is rolled back so the connection is not left inside a transaction.
    struct End {
        Database& database;
        ~End()
        {
            if (!database.Execute("COMMIT"))
                database.Execute("ROLLBACK");
        }
    } end{*m_db};
    // The paths go into a table of this connection's own (also open to a
    // reader): there may be more of them than a statement takes values.
    if (!paths.empty()) {
        // The temporary table lasts as long as the connection, so the DELETE clears paths left by
        // an earlier call.
        if (!m_db->Execute("CREATE TEMP TABLE IF NOT EXISTS wanted (path TEXT PRIMARY KEY);"
                           "DELETE FROM temp.wanted;")) {
            failed();
            return;
        }
        // OR IGNORE lets a path listed twice pass without error.
        Statement insert(m_db->db, "INSERT OR IGNORE INTO temp.wanted (path) VALUES (?1)");
        for (const std::string& path : paths) {
            insert.Bind(1, path);
            if (insert.Step() != SQLITE_DONE) {
                failed();
                return;
            }
            insert.Reset();
        }
    }
    // Example: documentId 7 and two paths give "document_id = ?1 OR source IN (…) OR output IN
    // (…)". With documentId 0 and no paths there is no WHERE, and every row is read.
    std::string where;
    if (documentId != 0)
        where = "document_id = ?1";
    if (!paths.empty())
        where += std::string(where.empty() ? "" : " OR ") +
                 "source IN (SELECT path FROM temp.wanted) OR output IN (SELECT path FROM temp.wanted)";
    const std::string sql = std::string("SELECT ") + kColumns + " FROM documents" +
                            (where.empty() ? "" : " WHERE " + where) + " ORDER BY row DESC";
    Statement query(m_db->db, sql.c_str());
    if (!query.Ok()) {
        failed();
        return;
    }
    if (documentId != 0)
        query.Bind(1, static_cast<std::int64_t>(documentId));
    int step;
    // `each` runs while m_lock and the read transaction are held; std::mutex is not recursive,
    // which is why `each` must not call back into this object.
    while ((step = query.Step()) == SQLITE_ROW)
        if (!each(EntryFrom(query)))
            return;
    if (step != SQLITE_DONE)
        failed();
}

// Answers true whenever the ledger cannot decide (unusable, cannot begin, cannot write), leaving
// the run's own names as the guard. It answers false only when another process that may be running
// holds the name. The read and the write share one IMMEDIATE transaction, so two processes cannot
// both find the name free.
bool PublishLedger::ClaimOutput(const std::string& output, bool foldsCase)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return true;
    const std::string name = FoldedName(output, foldsCase);
    if (!m_db->Execute("BEGIN IMMEDIATE")) {
        // Without the ledger only the run's own names count.
        m_problem = "The publish ledger could not be written: " + m_db->Error();
        return true;
    }
    const LedgerProcess& self = LedgerProcess::Self();
    bool free = true;
    {
        Statement holder(m_db->db, "SELECT host, boot_id, pid, start_ticks FROM claims WHERE name = ?1");
        holder.Bind(1, name);
        if (holder.Step() == SQLITE_ROW) {
            LedgerProcess process;
            process.host = holder.Text(0);
            process.bootId = holder.Text(1);
            process.pid = holder.Integer(2);
            process.startTicks = holder.Integer(3);
            // Example: a claim stored by pid 5200, which has since exited, reads as not running,
            // so this process replaces it with its own.
            free = process == self || !process.MayBeRunning();
        }
    }
    if (free) {
        Statement claim(m_db->db,
                        "INSERT OR REPLACE INTO claims (name, host, boot_id, pid, start_ticks) VALUES (?1, ?2, ?3, ?4, ?5)");
        claim.Bind(1, name).Bind(2, self.host).Bind(3, self.bootId).Bind(4, self.pid).Bind(5, self.startTicks);
        if (claim.Step() != SQLITE_DONE) {
            m_problem = "The publish ledger could not be written: " + m_db->Error();
            m_db->Execute("ROLLBACK");
            return true;
        }
    }
    // A refused claim wrote nothing, so its ROLLBACK is not checked; only a failed COMMIT of a
    // claim is reported.
    if (!m_db->Execute(free ? "COMMIT" : "ROLLBACK") && free) {
        m_problem = "The publish ledger could not be written: " + m_db->Error();
        m_db->Execute("ROLLBACK");
    }
    return free;
}

void PublishLedger::ReleaseOutput(const std::string& output, bool foldsCase)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_db)
        return;
    const LedgerProcess& self = LedgerProcess::Self();
    // Deletes a claim only when it carries this process's stamp, so a claim another process has
    // taken over stays. A name with no claim deletes nothing and is no error.
    Statement release(m_db->db,
                      "DELETE FROM claims WHERE name = ?1 AND host = ?2 AND boot_id = ?3 AND pid = ?4 AND start_ticks = ?5");
    release.Bind(1, FoldedName(output, foldsCase))
        .Bind(2, self.host)
        .Bind(3, self.bootId)
        .Bind(4, self.pid)
        .Bind(5, self.startTicks);
    if (release.Step() != SQLITE_DONE)
        m_problem = "The publish ledger could not be written: " + m_db->Error();
}

}  // namespace core
