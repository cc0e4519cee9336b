#pragma once
// The server client: the writer's single gateway to the publisher's
// administration server. It holds the account record, the per-machine
// configuration, the connection settings, the request being sent and the
// answers kept from the server, and it owns the loaded builder library.
//
// Requests are synchronous on the caller's thread and never overlap: the
// object has no lock.

#include "core/publish/BuildLibrary.h"
#include "core/server/ServerConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {

// The list a publication request fills (the main window's LvPublications):
// rows with the columns Name and Description.
class PublicationListView {
public:
    virtual ~PublicationListView() = default;
    virtual void Clear() = 0;
    virtual void AddRow(const std::string& name, const std::string& description) = 0;
};

// The question PublishDocument asks about a document the server knows
// already, and the box that asks it (caption "Publish", Yes and No); true for
// Yes.
std::string AlreadyPublishedQuestion(const std::string& title);
bool AskAlreadyPublished(const std::string& question, void* owner);

// Where the requests go in place of the HTTP transport (tests of the answer
// handling, fuzzing): takes the command path and the form body and gives the
// answer's text (true) or the reason no answer came (false).
class AnswerSource {
public:
    virtual ~AnswerSource() = default;
    virtual bool Answer(const std::string& commandPath, const std::string& body, std::string& answer) = 0;
};

class OrvanServer {
public:
    // Loads the builder library (a failure ends the program), reads the
    // program version, the data folder and settings-file path, the account
    // record and the connection settings.
    OrvanServer();
    ~OrvanServer();
    OrvanServer(const OrvanServer&) = delete;
    OrvanServer& operator=(const OrvanServer&) = delete;

    // --- Configuration ---------------------------------------------------
    const AccountRecord& Account() const { return m_account; }
    AccountRecord& Account() { return m_account; }
    // An account file with user name, password and server address was found.
    bool HasAccount() const { return m_account.IsComplete(); }
    // Stores the account record again (after a password change).
    bool StoreAccount() const;

    const std::string& SettingsFile() const { return m_settingsFile; }
    const std::string& ProgramVersion() const { return m_programVersion; }
    std::string UserAgent() const { return UserAgentText(m_programVersion); }

    ConnectionSettings& Connection() { return m_connection; }
    const ConnectionSettings& Connection() const { return m_connection; }
    void LoadConnectionSettings();
    bool SaveConnectionSettings();

    std::int64_t PublisherNumber() const;
    std::string PublisherName() const;
    std::string PublisherDisplayName() const;
    // Server address and "/writer_admin.jsp": the administration page, which
    // takes the user name and the password as the form fields "un" and "pw"
    // (AdminPage.h sends them by POST, never in the address).
    std::string AdminPageAddress() const;

    const core::BuildLibrary& Builder() const { return m_builder; }
    bool BuilderLoaded() const { return m_builder.IsLoaded(); }

    void* OwnerWindow() const { return m_ownerWindow; }
    void SetOwnerWindow(void* window) { m_ownerWindow = window; }

    // --- Transport -------------------------------------------------------
    // POSTs `body` to the server address's path followed by `commandPath`;
    // leaves the outcome in ResponseText() and Failed().
    void SendCommand(const std::string& commandPath, const std::string& body);

    // How long a request may take to connect, and how long its transfer may
    // stall (below one byte per second) before it fails.
    struct TransportLimits {
        long connectSeconds = 20;
        long stallSeconds = 60;
    };
    const TransportLimits& Limits() const { return m_limits; }
    void SetLimits(const TransportLimits& limits) { m_limits = limits; }
    const std::string& ResponseText() const { return m_responseText; }
    void SetResponseText(std::string text) { m_responseText = std::move(text); }
    bool Failed() const { return m_failed; }
    // The last request failed because the server could not be reached (no
    // connection, no answer, or a gateway's "unavailable"), as opposed to an
    // answer that refused it: trying again later may succeed.
    bool Unreachable() const { return m_unreachable; }
    // The user cancelled the last request while it waited: it failed with
    // "Cancelled." and nothing was shown; whoever started it says so once.
    bool Cancelled() const { return m_cancelled; }
    void SetFailed(bool failed) { m_failed = failed; }
    const std::string& CommandPath() const { return m_commandPath; }
    // Sends every request to `source` instead of the server; null: back to
    // the server. The source must outlive its use.
    void SetAnswerSource(AnswerSource* source) { m_answerSource = source; }
    const std::string& RequestBody() const { return m_requestBody; }

    // --- Administration requests -----------------------------------------
    bool GetGroups2(PublicationListView& list);
    bool GetPublicationKey(const std::string& publicationId);
    bool SetPublicationKey(const std::string& publicationId, const std::string& keyText);
    // A document the server knows already (by its hash) is updated when
    // `askUpdate` answers the question with true; without one the question
    // is asked in a box (AskAlreadyPublished).
    bool PublishDocument(const std::function<bool(const std::string& question)>& askUpdate = {});
    // Registers the document's values again over the registration of its
    // hash, key included (a document rebuilt with its publication's key).
    bool ReplaceRegistration();
    bool GetDocumentKey(const std::string& documentHash, std::uint8_t keyOut[16], std::int32_t& documentIdOut);
    // Whether the last GetDocumentKey got an enciphered answer from the
    // server, so a failure was the server's own word ("not registered")
    // rather than the transport's or a refused account's.
    bool DocumentKeyAnswered() const { return m_documentKeyAnswered; }
    bool ChangeWriterPassword(const std::string& newPasswordDigest);

    // Answers kept from the server.
    std::int32_t DocumentId() const { return m_documentId; }
    void SetDocumentId(std::int32_t id) { m_documentId = id; }
    const std::vector<std::string>& PublicationIds() const { return m_publicationIds; }
    std::vector<std::string>& PublicationIds() { return m_publicationIds; }

    // Values of the document being registered, named as the request names
    // them; the publish run fills them before PublishDocument.
    std::string docHash;
    std::string docTitle;
    std::string validity;
    std::string checkat;
    std::string groups;
    std::string printcode;
    std::string docKey;
    std::string openlimit;
    std::string expire_after = "0";

private:
    // The HTTP connection kept between requests (SendCommand.cpp).
    struct Transport;
    struct TransportDeleter {
        void operator()(Transport* transport) const;
    };

    // False, with the reason told once, when no account is set up: no request
    // is ever sent without credentials.
    bool CheckAccount();
    // The registration request, and the reading of an answer that is not
    // "already published".
    bool SendRegistration(bool update);
    bool RegistrationAnswered();
    // The failures of SendCommand: the connection could not be set up (A),
    // the request could not be sent (B), the server answered with an error
    // status (C).
    void FailConnection(const std::string& caption, const std::string& reason);
    void FailSend(const std::string& reason);
    void FailStatus(const std::string& statusMessage, const std::string& hostName);

    core::BuildLibrary m_builder;
    AccountRecord m_account;
    std::string m_requestBody;
    std::int32_t m_documentId = 0;
    std::string m_settingsFile;
    std::string m_programVersion;
    std::string m_commandPath;
    std::vector<std::string> m_publicationIds;
    ConnectionSettings m_connection;
    void* m_ownerWindow = nullptr;
    std::string m_responseText;
    bool m_failed = false;
    bool m_unreachable = false;
    bool m_cancelled = false;
    bool m_documentKeyAnswered = false;
    TransportLimits m_limits;
    AnswerSource* m_answerSource = nullptr;
    std::unique_ptr<Transport, TransportDeleter> m_transport;
};

}  // namespace server
