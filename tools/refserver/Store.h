#pragma once
// The reference server's storage: accounts, their publications and the
// documents registered under them, in one SQLite file.
//
// Every operation is a single transaction under the store's lock, so the
// server's worker threads and a concurrent "provision" or "dump" process see
// consistent data.

#include "Records.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace refserver {

// Outcome of registering a document.
struct PublishOutcome {
    bool alreadyPublished = false;  // the hash is known and no update was asked for
    Document document;              // the stored document (the existing one when already published)
};

// Failures of the database itself (cannot open, disk full) are thrown as
// std::runtime_error with SQLite's text.
class Store {
public:
    explicit Store(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    std::optional<Account> FindAccount(const std::string& user);
    // Creates the account, or replaces the digest, publisher and response key
    // of an existing one; gives the account with its id.
    Account SaveAccount(const Account& account);
    bool SetPassword(std::int64_t account, const std::string& digest);

    // Creates or replaces a publication of the account.
    void SavePublication(std::int64_t account, const Publication& publication);
    std::vector<Publication> Publications(std::int64_t account);
    std::optional<Publication> FindPublication(std::int64_t account, std::int64_t id);
    void SetPublicationKey(std::int64_t account, std::int64_t id, const std::string& key);

    std::optional<Document> FindDocument(std::int64_t account, const std::string& hash);
    // Registers a document. A known hash is updated in place (its update count
    // grows) when `update` is set, else left alone and reported.
    PublishOutcome Publish(std::int64_t account, const Document& document, bool update);
    std::vector<Document> Documents(std::int64_t account);

    // Every account, in the order they were created.
    std::vector<Account> Accounts();

private:
    class Statement;
    void Execute(const char* sql);

    std::mutex m_lock;
    sqlite3* m_db = nullptr;
};

}  // namespace refserver
