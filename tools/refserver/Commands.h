#pragma once
// The administration commands, independent of HTTP: each takes the decoded
// form fields of a request and gives the answer the writer reads.
//
// Answers are lines ended by a line feed, "OK" first on success. A request
// with an unknown user or a wrong password digest gets one refusal line.

#include "Store.h"

#include <map>
#include <string>

namespace refserver {

using Form = std::multimap<std::string, std::string>;

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
};

class Commands {
public:
    explicit Commands(Store& store) : m_store(store) {}

    // True for the six command paths ("/GetGroups2", ...).
    static bool IsCommand(const std::string& command);

    // Runs one of the six commands (IsCommand must hold).
    Answer Run(const std::string& command, const Form& form);

    // "/writer_admin.jsp" with the fields "un" and "pw" in the query or in a
    // form body: the account's publications and documents.
    Answer AdminPage(const Form& query);

private:
    // What runs a command: one of the six below.
    using Handler = Answer (Commands::*)(const Account& account, const Form& form);
    // The handler of a command path; null for any other path.
    static Handler HandlerOf(const std::string& command);

    std::optional<Account> Authenticate(const Form& form);

    Answer GetGroups2(const Account& account, const Form& form);
    Answer GetPublicationKey(const Account& account, const Form& form);
    Answer SetPublicationKey(const Account& account, const Form& form);
    Answer PublishDocument(const Account& account, const Form& form);
    Answer GetDocumentKey(const Account& account, const Form& form);
    Answer ChangeWriterPassword(const Account& account, const Form& form);

    Store& m_store;
};

// The first value of a form field; empty when it is missing.
std::string FormValue(const Form& form, const std::string& name);

}  // namespace refserver
