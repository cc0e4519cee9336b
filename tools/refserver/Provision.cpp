/*
 * Provisions an account and writes its account file, and dumps the store as tab-separated lines.
 * Provision saves the account with the MD5 digest of the password and a new response key. It then
 * saves each publication under the id that the save returned and writes five Account keys to an
 * owner-only INI file. Dump writes one line per publication and per document of each account, in
 * that order.
 */
#include "Provision.h"

#include "Escapes.h"
#include "ResponseCipher.h"

#include "common/Md5.h"
#include "platform/Ini.h"
#include "platform/Paths.h"

#include <ostream>
#include <stdexcept>

namespace refserver {
namespace {

// Joins fields with tabs after backslash-escaping each one, so a tab or line break inside a field
// cannot split it; {"a\tb", "c"} gives a\tb, a tab, c and a line feed.
void Line(std::ostream& out, std::initializer_list<std::string> fields)
{
    const char* separator = "";
    for (const std::string& field : fields) {
        out << separator << BackslashEscaped(field);
        separator = "\t";
    }
    out << '\n';
}

}  // namespace

void Provision(const ProvisionOptions& options, std::ostream& out)
{
    Store store(options.database);
    Account account;
    account.user = options.user;
    account.digest = common::Md5HexUpper(options.password);
    account.publisher = options.publisher;
    account.responseKey = NewResponseKey();
    // Taken back from the save because the publications below need account.id.
    account = store.SaveAccount(account);
    for (const Publication& publication : options.publications)
        store.SavePublication(account.id, publication);

    std::string folder = options.dataFolder;
    // Either "/data" or "/data/" gives "/data/" before the fixed subfolders are added.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += "Orvanta/JXDWriter/";
    if (!platform::CreateFolders(folder))
        throw std::runtime_error("cannot create the folder " + folder);
    const std::string path = folder + platform::kAccountFileName;
    platform::IniFile file(path, platform::IniFile::Access::OwnerOnly);
    // The && chain stops at the first failed write, so the later keys are not attempted.
    const bool written = file.WriteString("Account", "UserName", account.user) &&
                         file.WriteString("Account", "Password", account.digest) &&
                         file.WriteString("Account", "Server", options.serverAddress) &&
                         file.WriteString("Account", "Publisher", account.publisher) &&
                         file.WriteString("Account", "ResponseKey", account.responseKey);
    if (!written)
        throw std::runtime_error("cannot write the account file " + path);

    out << "Account \"" << account.user << "\" provisioned with " << options.publications.size()
        << " publication(s); account file " << path << std::endl;
}

void Dump(const std::string& database, std::ostream& out)
{
    Store store(database);
    for (const Account& account : store.Accounts()) {
        for (const Publication& p : store.Publications(account.id))
            Line(out, {"publication", account.user, std::to_string(p.id), p.name, p.description, p.key});
        for (const Document& d : store.Documents(account.id))
            Line(out, {"document", account.user, std::to_string(d.id), d.hash, d.key, d.title, d.openlimit,
                       d.validity, d.checkat, d.expireAfter, d.groups, d.printcode, std::to_string(d.updates)});
    }
}

}  // namespace refserver
