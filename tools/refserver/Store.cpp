/*
 * Keeps accounts, publications and documents in one SQLite file, creating the three tables
 * whenever the file is opened. Each public method takes m_lock, prepares a Statement, binds values
 * by position, steps it and turns rows into the records of Records.h. The Statement is finalized
 * when the method returns. Accounts are keyed by user, publications by account and id, and
 * documents by account and hash.
 */
#include "Store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace refserver {
namespace {

// IF NOT EXISTS lets every open run this text on an existing file. UNIQUE(user) is the conflict
// target of the account upsert. UNIQUE(account, hash) makes a second insert of the same hash for
// an account fail. AUTOINCREMENT keeps document ids from being reused.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
    id INTEGER PRIMARY KEY,
    user TEXT NOT NULL UNIQUE,
    digest TEXT NOT NULL,
    publisher TEXT NOT NULL,
    response_key TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS publications(
    account INTEGER NOT NULL REFERENCES accounts(id),
    id INTEGER NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    pubkey TEXT NOT NULL DEFAULT '',
    PRIMARY KEY(account, id));
CREATE TABLE IF NOT EXISTS documents(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account INTEGER NOT NULL REFERENCES accounts(id),
    hash TEXT NOT NULL,
    dockey TEXT NOT NULL,
    title TEXT NOT NULL,
    openlimit TEXT NOT NULL,
    validity TEXT NOT NULL,
    checkat TEXT NOT NULL,
    expire_after TEXT NOT NULL,
    groups TEXT NOT NULL,
    printcode TEXT NOT NULL,
    updates INTEGER NOT NULL DEFAULT 0,
    UNIQUE(account, hash));
)SQL";

// One column list serves every document query. Its order is the order in which ReadDocument reads
// indexes 0 to 10, so a change here needs the same change there.
#define JXD_DOCUMENT_COLUMNS "id, hash, dockey, title, openlimit, validity, checkat, expire_after, groups, printcode, updates"
constexpr const char* kFindDocument = "SELECT " JXD_DOCUMENT_COLUMNS " FROM documents WHERE account = ? AND hash = ?";
constexpr const char* kListDocuments = "SELECT " JXD_DOCUMENT_COLUMNS " FROM documents WHERE account = ? ORDER BY id";
constexpr const char* kInsertDocument =
    "INSERT INTO documents(dockey, title, openlimit, validity, checkat, expire_after, groups, printcode, account, "
    "hash) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING " JXD_DOCUMENT_COLUMNS;
// Insert and update take the same ten values in the same order, dockey first and account and hash
// last. Publish can therefore bind once for either statement. Each replacement adds one to
// updates.
constexpr const char* kUpdateDocument =
    "UPDATE documents SET dockey = ?, title = ?, openlimit = ?, validity = ?, checkat = ?, expire_after = ?, "
    "groups = ?, printcode = ?, updates = updates + 1 WHERE account = ? AND hash = ? RETURNING " JXD_DOCUMENT_COLUMNS;
#undef JXD_DOCUMENT_COLUMNS

}  // namespace

// One prepared statement: binds by position, steps, reads columns.
class Store::Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // m_bound counts parameters from 1, as SQLite numbers them, so Bind calls must follow the
    // order of the ? marks. SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away
    // before Step.
    Statement& Bind(const std::string& text)
    {
        sqlite3_bind_text(m_statement, ++m_bound, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(std::int64_t number)
    {
        sqlite3_bind_int64(m_statement, ++m_bound, number);
        return *this;
    }

    // True while there is a row to read.
    bool Step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        // Any result other than a row or done throws with the connection's message. This covers a
        // busy file past the timeout and a broken UNIQUE constraint.
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return false;
    }
    // Runs the statement once for its effect; a row it might return is not read.
    void Run() { Step(); }

    std::string Text(int column) const
    {
        // A NULL column gives a null pointer and becomes an empty string. The length comes from
        // sqlite3_column_bytes, called after the text, so zero bytes inside the value survive.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(m_statement, column); }

    Document ReadDocument() const
    {
        return Document{Number(0), Text(1), Text(2), Text(3), Text(4), Text(5),
                        Text(6),   Text(7), Text(8), Text(9), Number(10)};
    }
    // Expects id, user, digest, publisher and response_key in that order, as every account query
    // here selects them.
    Account ReadAccount() const { return Account{Number(0), Text(1), Text(2), Text(3), Text(4)}; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    int m_bound = 0;
};

Store::Store(const std::string& path)
{
    // FULLMUTEX makes SQLite serialize use of the connection, on top of m_lock. A failed open
    // usually still yields a handle that carries the error message, so the message is read before
    // closing. A null handle means SQLite could not allocate one.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open the database " + path + ": " + reason);
    }
    // Other processes (provisioning, dumps) may hold the file for a moment.
    sqlite3_busy_timeout(m_db, 10000);
    // sqlite3_exec runs every statement in the text, so one call creates all three tables.
    Execute(kSchema);
}

Store::~Store()
{
    sqlite3_close(m_db);
}

void Store::Execute(const char* sql)
{
    char* error = nullptr;
    // sqlite3_exec allocates the error text, so it is copied before sqlite3_free releases it.
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(reason);
    }
}

std::optional<Account> Store::FindAccount(const std::string& user)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, "SELECT id, user, digest, publisher, response_key FROM accounts WHERE user = ?");
    s.Bind(user);
    if (!s.Step())
        return std::nullopt;
    return s.ReadAccount();
}

Account Store::SaveAccount(const Account& account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // For an existing user the upsert keeps the row's id and replaces only the digest, publisher
    // and response key. RETURNING yields the stored row in both cases, so one Step is enough to
    // read it.
    Statement s(m_db,
                "INSERT INTO accounts(user, digest, publisher, response_key) VALUES(?, ?, ?, ?) "
                "ON CONFLICT(user) DO UPDATE SET digest = excluded.digest, publisher = excluded.publisher, "
                "response_key = excluded.response_key "
                "RETURNING id, user, digest, publisher, response_key");
    s.Bind(account.user).Bind(account.digest).Bind(account.publisher).Bind(account.responseKey);
    s.Step();
    return s.ReadAccount();
}

bool Store::SetPassword(std::int64_t account, const std::string& digest)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, "UPDATE accounts SET digest = ? WHERE id = ?");
    s.Bind(digest).Bind(account).Run();
    // sqlite3_changes counts the rows this UPDATE touched on the connection. Ids are unique and
    // the lock keeps other threads out, so 1 means the account exists and 0 means it does not.
    return sqlite3_changes(m_db) == 1;
}

void Store::SavePublication(std::int64_t account, const Publication& publication)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // REPLACE deletes the row with the same account and id and inserts a new one. The stored key
    // is therefore overwritten as well, and an empty publication.key clears it.
    Statement s(m_db, "INSERT OR REPLACE INTO publications(account, id, name, description, pubkey) "
                      "VALUES(?, ?, ?, ?, ?)");
    s.Bind(account).Bind(publication.id).Bind(publication.name).Bind(publication.description).Bind(publication.key);
    s.Run();
}

std::vector<Publication> Store::Publications(std::int64_t account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, "SELECT id, name, description, pubkey FROM publications WHERE account = ? ORDER BY id");
    s.Bind(account);
    std::vector<Publication> list;
    while (s.Step())
        list.push_back(Publication{s.Number(0), s.Text(1), s.Text(2), s.Text(3)});
    return list;
}

std::optional<Publication> Store::FindPublication(std::int64_t account, std::int64_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, "SELECT id, name, description, pubkey FROM publications WHERE account = ? AND id = ?");
    s.Bind(account).Bind(id);
    if (!s.Step())
        return std::nullopt;
    return Publication{s.Number(0), s.Text(1), s.Text(2), s.Text(3)};
}

void Store::SetPublicationKey(std::int64_t account, std::int64_t id, const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, "UPDATE publications SET pubkey = ? WHERE account = ? AND id = ?");
    // An unknown account or id changes no row and reports nothing.
    s.Bind(key).Bind(account).Bind(id).Run();
}

std::optional<Document> Store::FindDocument(std::int64_t account, const std::string& hash)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, kFindDocument);
    s.Bind(account).Bind(hash);
    if (!s.Step())
        return std::nullopt;
    return s.ReadDocument();
}

// The lookup and the write happen under one lock, so no thread of this store can register the same
// hash between them. Another process doing so would make the insert break UNIQUE(account, hash)
// and throw.
PublishOutcome Store::Publish(std::int64_t account, const Document& d, bool update)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement find(m_db, kFindDocument);
    find.Bind(account).Bind(d.hash);
    const bool known = find.Step();
    // A known hash with update false returns the stored row unchanged and marks it already
    // published. With update true it takes the update path, and its updates goes from 0 to 1.
    if (known && !update)
        return PublishOutcome{true, find.ReadDocument()};

    // A new hash is registered; a known one takes the new values.
    Statement write(m_db, known ? kUpdateDocument : kInsertDocument);
    write.Bind(d.key).Bind(d.title).Bind(d.openlimit).Bind(d.validity).Bind(d.checkat).Bind(d.expireAfter);
    write.Bind(d.groups).Bind(d.printcode).Bind(account).Bind(d.hash);
    // With RETURNING the first Step yields the written row, which is read before the statement is
    // finalized.
    write.Step();
    return PublishOutcome{false, write.ReadDocument()};
}

std::vector<Document> Store::Documents(std::int64_t account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, kListDocuments);
    s.Bind(account);
    std::vector<Document> list;
    while (s.Step())
        list.push_back(s.ReadDocument());
    return list;
}

std::vector<Account> Store::Accounts()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s(m_db, "SELECT id, user, digest, publisher, response_key FROM accounts ORDER BY id");
    std::vector<Account> list;
    while (s.Step())
        list.push_back(s.ReadAccount());
    return list;
}

}  // namespace refserver
