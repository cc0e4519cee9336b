// The six administration requests: each builds its form body, sends it
// through SendCommand and reads the line-oriented answer.

#include "core/server/OrvanServer.h"

#include "core/server/PostFields.h"

#include "common/Text.h"
#include "platform/MessageBox.h"

#include <cstring>
#include <limits>

namespace server {
namespace {

// Every request's body starts with the account's user name and password digest.
PostFields AccountForm(const AccountRecord& account)
{
    PostFields body;
    // The calls chain because Add hands back the same form.
    body.Add("un", account.userName).Add("pw", account.password);
    return body;
}

// Past the end this gives an empty text, so checks such as Line(lines, 0) != "OK" also hold for
// empty or short answers.
std::string Line(const std::vector<std::string>& lines, std::size_t index)
{
    return index < lines.size() ? lines[index] : std::string();
}

std::int32_t DecimalInt32(const std::string& text)
{
    // Out-of-range values become 0 rather than being cut down: "4294967297" gives 0.
    const std::int64_t value = common::Atol(text);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

// The boxes of the publication requests: owned by the active window, not topmost.
void ShowServerError(const std::string& text)
{
    platform::ShowMessage(text, "Server error", platform::MsgIcon::Error, platform::MsgButtons::Ok, false, nullptr);
}

}  // namespace

std::string AlreadyPublishedQuestion(const std::string& title)
{
    return title + " is already published. Would like to update the existing product ? ";
}

bool AskAlreadyPublished(const std::string& question, void* owner)
{
    platform::MessageRequest request;
    request.text = question;
    request.caption = "Publish";
    request.icon = platform::MsgIcon::Warning;
    request.buttons = platform::MsgButtons::YesNo;
    request.topmost = true;
    request.owner = owner;
    // Any result other than Yes declines the update.
    return platform::Boxes().Show(request) == platform::MsgResult::Yes;
}

bool OrvanServer::GetGroups2(PublicationListView& list)
{
    if (!CheckAccount())
        return false;
    SendCommand("/GetGroups2", AccountForm(m_account).Text());
    const std::vector<std::string> lines = common::SplitResponseLines(m_responseText);
    // Line 1 is the count, then three lines per publication.
    const bool hasCount = lines.size() >= 2;
    // Worked example: lines "OK","2",i1,a1,b1,i2,a2,b2 give count 2 and rowsGiven (8-2)/3 = 2, so
    // the answer is complete. A count of 3 would fail.
    const std::int64_t count = hasCount ? common::Atol(lines[1]) : 0;
    const std::size_t rowsGiven = hasCount ? (lines.size() - 2) / 3 : 0;
    // The cast only happens when count is positive. A zero or negative count counts as complete
    // and yields an empty list.
    const bool complete = hasCount && (count <= 0 || static_cast<std::uint64_t>(count) <= rowsGiven);
    if (Line(lines, 0) != "OK" || !complete) {
        m_failed = true;
        // A cancelled request gets no box, since the user stopped it.
        if (!m_cancelled)
            ShowServerError("Failed to get publications.\n" + m_responseText);
        return false;
    }
    // The old list and ids are kept until the answer has been checked. m_publicationIds[i] stays
    // parallel to row i of the list.
    list.Clear();
    m_publicationIds.clear();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t row = 2 + 3 * static_cast<std::size_t>(i);
        m_publicationIds.push_back(lines[row]);
        list.AddRow(lines[row + 1], lines[row + 2]);
    }
    // This gives true unless m_failed was already set.
    return !m_failed;
}

bool OrvanServer::GetPublicationKey(const std::string& publicationId)
{
    if (!CheckAccount())
        return false;
    SendCommand("/GetPublicationKey", AccountForm(m_account).Add("pubId", publicationId).Text());
    const std::vector<std::string> lines = common::SplitResponseLines(m_responseText);
    if (Line(lines, 0) != "OK" || lines.size() < 2) {
        m_failed = true;
        if (!m_cancelled)
            ShowServerError("Failed to get publication key.\n" + m_responseText);
        return false;
    }
    // "notset" in any letter case means the publication has no key, so docKey is emptied.
    docKey = common::EqualsNoCase(lines[1], "notset") ? std::string() : lines[1];
    return !m_failed;
}

bool OrvanServer::SetPublicationKey(const std::string& publicationId, const std::string& keyText)
{
    if (!CheckAccount())
        return false;
    SendCommand("/SetPublicationKey",
                AccountForm(m_account).Add("pubId", publicationId).Add("pubKey", keyText).Text());
    // Only the first line is checked.
    if (Line(common::SplitResponseLines(m_responseText), 0) != "OK") {
        m_failed = true;
        if (!m_cancelled)
            ShowServerError("Failed to set publication key.\n" + m_responseText);
        return false;
    }
    return !m_failed;
}

// This does not check the account itself; its callers do. Every document field goes out, and
// "update=1" marks a replacement of an existing registration.
bool OrvanServer::SendRegistration(bool update)
{
    PostFields body = AccountForm(m_account);
    body.Add("docHash", docHash).Add("openlimit", openlimit).Add("docTitle", docTitle).Add("validity", validity);
    body.Add("checkat", checkat).Add("expire_after", expire_after).Add("groups", groups);
    body.Add("printcode", printcode).Add("docKey", docKey);
    if (update)
        body.Add("update", "1");
    SendCommand("/PublishDocument", body.Text());
    return !m_failed;
}

bool OrvanServer::RegistrationAnswered()
{
    const std::vector<std::string> lines = common::SplitResponseLines(m_responseText);
    // Unlike the other requests, "OK" anywhere in the first line counts as success.
    const bool ok = Line(lines, 0).find("OK") != std::string::npos;
    if (!ok) {
        platform::MessageRequest request;
        request.text = Line(lines, 0);
        request.caption = "Publish";
        request.icon = platform::MsgIcon::Error;
        request.topmost = true;
        request.foreground = true;
        request.owner = m_ownerWindow;
        platform::Boxes().Show(request);
        m_failed = true;
    }
    // This is set on failure too. It is 0 when the line is missing or outside the int32 range.
    m_documentId = lines.size() >= 2 ? DecimalInt32(lines[1]) : 0;
    return ok;
}

bool OrvanServer::PublishDocument(const std::function<bool(const std::string& question)>& askUpdate)
{
    if (!CheckAccount())
        return false;
    bool update = false;
    // The first send has no update flag. Each "already published" answer asks the user, and a yes
    // resends with update=1. This repeats as long as the server keeps giving that answer.
    for (;;) {
        if (!SendRegistration(update))
            return false;
        if (m_responseText.find("Product is already published") == std::string::npos)
            return RegistrationAnswered();

        const std::vector<std::string> lines = common::SplitResponseLines(m_responseText);
        const std::string question = AlreadyPublishedQuestion(docTitle);
        // A caller's askUpdate takes the place of the default box.
        const bool updateIt = askUpdate ? askUpdate(question) : AskAlreadyPublished(question, m_ownerWindow);
        if (!updateIt) {
            // Callers see this refusal rather than the server's text.
            m_responseText = "Product is already published.";
            return false;
        }
        // The update goes out with the hash and key the server registered.
        if (!Line(lines, 1).empty())
            docHash = lines[1];
        if (!Line(lines, 2).empty())
            docKey = lines[2];
        m_responseText.clear();
        update = true;
    }
}

bool OrvanServer::ReplaceRegistration()
{
    // The update goes out at once, without asking the user.
    if (!CheckAccount() || !SendRegistration(true))
        return false;
    return RegistrationAnswered();
}

bool OrvanServer::GetDocumentKey(const std::string& documentHash, std::uint8_t keyOut[16],
                                 std::int32_t& documentIdOut)
{
    // This is cleared first so a caller can tell whether the deciphered answer was ever reached.
    m_documentKeyAnswered = false;
    if (!CheckAccount())
        return false;
    SendCommand("/GetDocumentKey", AccountForm(m_account).Add("docHash", documentHash).Text());
    // SendCommand has already handled any box. Only the reason text is extended here.
    if (m_failed) {
        m_responseText = "Failed to get document key. " + m_responseText;
        return false;
    }

    // The answer is enciphered under the account's response key.
    std::string buffer(KVQW_DECRY_MODE2_LIMIT, '\0');
    // Each call zero-fills the buffer, so c_str() ends at the deciphered text. This fails when
    // DECRY is unset, the input exceeds the int32 range or DECRY reports 0.
    const auto decipher = [&](const std::string& input, std::int32_t mode) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        return m_builder.DECRY && input.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) &&
               m_builder.DECRY(input.c_str(), static_cast<std::int32_t>(input.size()), buffer.data(), mode) != 0;
    };
    const auto invalid = [&](const char* code) {
        m_responseText = "Invalid server response.\n" + m_responseText + "\n " + code;
        m_failed = true;
        return false;
    };
    if (!decipher(m_responseText, KVQW_DECRY_SERVER_ANSWER))
        return invalid("Error 524:84");
    // c_str() stops at the first zero byte of the deciphered answer.
    const std::vector<std::string> lines = common::SplitResponseLines(buffer.c_str());
    m_documentKeyAnswered = true;

    // A usable answer has three lines: "OK", the enciphered key and the document id.
    if (Line(lines, 0) != "OK" || lines.size() < 3) {
        m_failed = true;
        m_responseText = "Failed to get document key. ";
        for (const std::string& line : lines)
            m_responseText += line + "\r\n";
        return false;
    }
    if (!decipher(lines[1], KVQW_DECRY_KEY_TEXT))
        return invalid("Error 533:116");
    // The key line is deciphered into the same buffer, and its first 16 bytes become the key.
    std::memcpy(keyOut, buffer.data(), 16);
    // The id is 0 when it lies outside the int32 range.
    documentIdOut = DecimalInt32(lines[2]);
    return true;
}

bool OrvanServer::ChangeWriterPassword(const std::string& newPasswordDigest)
{
    if (!CheckAccount())
        return false;
    SendCommand("/ChangeWriterPassword", AccountForm(m_account).Add("newpw", newPasswordDigest).Text());
    if (m_failed) {
        // A cancelled request ends silently.
        if (m_cancelled)
            return false;
        platform::ShowMessage("We cannot register your account because the server is not available.\n"
                              "Please connect to the Internet or check your firewall settings and try again.",
                              "Register error", platform::MsgIcon::Error, platform::MsgButtons::Ok, true,
                              m_ownerWindow);
        return false;
    }
    // Success only needs the answer to begin with "OK".
    if (common::StartsWith(m_responseText, "OK"))
        return true;
    platform::ShowMessage("Registration failed.\nException: " + m_responseText, "Error", platform::MsgIcon::Error,
                          platform::MsgButtons::Ok, true, m_ownerWindow);
    return false;
}

}  // namespace server
