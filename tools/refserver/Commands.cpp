/*
 * Carries out the administration commands against the Store. Run authenticates the form's "un" and
 * "pw" fields against the stored account, then dispatches through a static table of
 * member-function pointers. Each handler reads its fields with FormValue and builds a plain-text
 * Answer with status 200, even for refusals and errors. Failures are the line "ERROR" followed by
 * a reason line. GetDocumentKey seals its answer with the account's response key. AdminPage
 * authenticates the same way but answers with an HTML page, or with status 403 on refusal.
 */
#include "Commands.h"

#include "Escapes.h"
#include "ResponseCipher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

namespace refserver {
namespace {

// The same text is used for an unknown user and a wrong password, so the answer does not tell the
// two apart.
const char* const kRefusal = "Access denied: unknown user name or wrong password\n";

Answer Text(std::string body)
{
    return Answer{200, std::move(body)};
}

Answer Error(const std::string& reason)
{
    return Text("ERROR\n" + reason + "\n");
}

// A publication id: decimal digits only.
std::optional<std::int64_t> PublicationId(const std::string& text)
{
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        }))
        return std::nullopt;
    return std::stoll(text);
}

// Exactly 32 hexadecimal digits, in either case.
bool IsPasswordDigest(const std::string& text)
{
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Authenticate compares digests byte for byte, so the upper case stored by ChangeWriterPassword is
// the case later requests must send.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Every cell is HTML-escaped; "th" is passed for header rows.
std::string HtmlRow(std::initializer_list<std::string> cells, const char* tag = "td")
{
    std::string row = "<tr>";
    for (const std::string& cell : cells)
        row += std::string("<") + tag + ">" + HtmlEscaped(cell) + "</" + tag + ">";
    return row + "</tr>\n";
}

}  // namespace

// A missing field and an empty field both give an empty string.
std::string FormValue(const Form& form, const std::string& name)
{
    const auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

// A linear search with exact, case-sensitive matching over the six entries.
Commands::Handler Commands::HandlerOf(const std::string& command)
{
    static const std::pair<const char*, Handler> kCommands[] = {
        {"/GetGroups2", &Commands::GetGroups2},
        {"/GetPublicationKey", &Commands::GetPublicationKey},
        {"/SetPublicationKey", &Commands::SetPublicationKey},
        {"/PublishDocument", &Commands::PublishDocument},
        {"/GetDocumentKey", &Commands::GetDocumentKey},
        {"/ChangeWriterPassword", &Commands::ChangeWriterPassword},
    };
    const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const auto& entry) { return command == entry.first; });
    return found == std::end(kCommands) ? nullptr : found->second;
}

bool Commands::IsCommand(const std::string& command)
{
    return HandlerOf(command) != nullptr;
}

std::optional<Account> Commands::Authenticate(const Form& form)
{
    std::optional<Account> account = m_store.FindAccount(FormValue(form, "un"));
    const std::string digest = FormValue(form, "pw");
    // The length check must come first, because CRYPTO_memcmp compares a fixed number of bytes. It
    // takes the same time wherever the digests differ.
    if (!account || digest.size() != account->digest.size() ||
        CRYPTO_memcmp(digest.data(), account->digest.data(), digest.size()) != 0)
        return std::nullopt;
    return account;
}

Answer Commands::Run(const std::string& command, const Form& form)
{
    // Authentication comes before dispatch, so no handler runs without an account. HandlerOf must
    // not return null here, which is why IsCommand must hold.
    const std::optional<Account> account = Authenticate(form);
    if (!account)
        return Text(kRefusal);
    return (this->*HandlerOf(command))(*account, form);
}

// The body is "OK", the count, then three lines per publication: id, name and description. Two
// publications give 2 + 6 = 8 lines.
Answer Commands::GetGroups2(const Account& account, const Form&)
{
    const std::vector<Publication> publications = m_store.Publications(account.id);
    std::string body = "OK\n" + std::to_string(publications.size()) + "\n";
    for (const Publication& p : publications)
        body += std::to_string(p.id) + "\n" + p.name + "\n" + p.description + "\n";
    return Text(body);
}

Answer Commands::GetPublicationKey(const Account& account, const Form& form)
{
    // A malformed id and a publication of another account get the same error.
    const std::optional<std::int64_t> id = PublicationId(FormValue(form, "pubId"));
    const std::optional<Publication> publication = id ? m_store.FindPublication(account.id, *id) : std::nullopt;
    if (!publication)
        return Error("Unknown publication");
    // An empty key is reported as "notset".
    return Text("OK\n" + (publication->key.empty() ? std::string("notset") : publication->key) + "\n");
}

Answer Commands::SetPublicationKey(const Account& account, const Form& form)
{
    const std::optional<std::int64_t> id = PublicationId(FormValue(form, "pubId"));
    const std::optional<Publication> publication = id ? m_store.FindPublication(account.id, *id) : std::nullopt;
    const std::string key = FormValue(form, "pubKey");
    // An unknown publication is reported before a missing key.
    if (!publication)
        return Error("Unknown publication");
    if (key.empty())
        return Error("Missing publication key");
    // A key in use cannot be replaced: the documents built with it would no
    // longer open. Storing the same key again is harmless.
    if (!publication->key.empty() && publication->key != key)
        return Error("The publication already has a key");
    m_store.SetPublicationKey(account.id, *id, key);
    return Text("OK\n");
}

// Only the hash is required; the other fields are stored as given. Only update=1 exactly asks for
// an update.
Answer Commands::PublishDocument(const Account& account, const Form& form)
{
    Document document;
    document.hash = FormValue(form, "docHash");
    document.key = FormValue(form, "docKey");
    document.title = FormValue(form, "docTitle");
    document.openlimit = FormValue(form, "openlimit");
    document.validity = FormValue(form, "validity");
    document.checkat = FormValue(form, "checkat");
    document.expireAfter = FormValue(form, "expire_after");
    document.groups = FormValue(form, "groups");
    document.printcode = FormValue(form, "printcode");
    if (document.hash.empty())
        return Error("Missing document hash");

    const PublishOutcome outcome = m_store.Publish(account.id, document, FormValue(form, "update") == "1");
    if (outcome.alreadyPublished)
        return Text("Product is already published\n" + outcome.document.hash + "\n" + outcome.document.key + "\n");
    return Text("OK\n" + std::to_string(outcome.document.id) + "\n");
}

Answer Commands::GetDocumentKey(const Account& account, const Form& form)
{
    const std::optional<Document> document = m_store.FindDocument(account.id, FormValue(form, "docHash"));
    const std::string plain = document ? "OK\n" + document->key + "\n" + std::to_string(document->id) + "\n"
                                       : std::string("ERROR\nUnknown document\n");
    // The error text goes through SealAnswer too, so every answer of this command is sealed.
    return Text(SealAnswer(account.responseKey, plain));
}

Answer Commands::ChangeWriterPassword(const Account& account, const Form& form)
{
    const std::string digest = FormValue(form, "newpw");
    if (!IsPasswordDigest(digest))
        return Error("The new password is not a password digest");
    m_store.SetPassword(account.id, Upper(digest));
    return Text("OK\n");
}

// A publication's key is shown only as "set" or "not set". Every stored value is escaped before it
// enters the page.
Answer Commands::AdminPage(const Form& query)
{
    const std::optional<Account> account = Authenticate(query);
    if (!account)
        return Answer{403, "<!DOCTYPE html>\n<html><body><p>" + HtmlEscaped(kRefusal) + "</p></body></html>\n",
                      "text/html; charset=utf-8"};

    const std::string user = HtmlEscaped(account->user);
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Account " + user +
                       "</title></head><body>\n<h1>Account " + user + "</h1>\n<p>" +
                       HtmlEscaped(account->publisher) + "</p>\n<h2>Publications</h2>\n<table>\n" +
                       HtmlRow({"Id", "Name", "Description", "Key"}, "th");
    for (const Publication& p : m_store.Publications(account->id))
        page += HtmlRow({std::to_string(p.id), p.name, p.description, p.key.empty() ? "not set" : "set"});
    page += "</table>\n<h2>Documents</h2>\n<table>\n" +
            HtmlRow({"Id", "Title", "Hash", "Groups", "Validity", "Check at", "Expire after", "Open limit",
                     "Print code", "Updates"},
                    "th");
    for (const Document& d : m_store.Documents(account->id))
        page += HtmlRow({std::to_string(d.id), d.title, d.hash, d.groups, d.validity, d.checkat, d.expireAfter,
                         d.openlimit, d.printcode, std::to_string(d.updates)});
    page += "</table>\n</body></html>\n";
    return Answer{200, page, "text/html; charset=utf-8"};
}

}  // namespace refserver
