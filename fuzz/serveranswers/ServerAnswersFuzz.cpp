// The administration server's answers, handled by the real server client
// with its transport replaced by the input (OrvanServer::SetAnswerSource).
//
// Input: byte 0 the request (GetGroups2, GetPublicationKey, SetPublicationKey,
// PublishDocument, GetDocumentKey with the answer as it is, GetDocumentKey
// with the answer enciphered under the account's response key the way the
// server does, ChangeWriterPassword); byte 1 bit 0 the answer to the "already
// published" question (set: Yes); then the answers to the requests one after
// the other, separated by two 0x1E bytes. When they run out, the transport
// fails.
//
// Each request's outcome is checked against the answer's lines as the
// server's convention makes them (every LF made CR LF, then split at CR LF,
// CR and LF): what it returns, what it keeps, and that a refused answer
// changes nothing it keeps. GetDocumentKey is deciphered by the real builder
// library (_DECRY modes 2 and 1).

#include "FuzzSupport.h"

#include "Crypto.h"
#include "KvqFormat.h"
#include "common/Base64.h"
#include "common/Md5.h"
#include "common/Text.h"
#include "platform/Application.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using fuzzsupport::Check;

namespace {

// The same 32 bytes serve as the AES-256 key in Seal and, Base64-encoded, as the account's
// responseKey in Client, so sealed answers are made under the key the account holds.
const std::string kResponseKey = "0123456789abcdef0123456789abcdef";  // 32 bytes
// Two 0x1E bytes split the input after byte 1 into the successive answers; for example
// "A\x1E\x1EB" gives the answers "A" and "B".
const std::string kSeparator = "\x1E\x1E";

// Records what GetGroups2 puts into the list view, each row as its name followed by its
// description, so row i's name is rows[2i] and its description rows[2i+1].
class ListedRows : public server::PublicationListView {
public:
    void Clear() override { rows.clear(); }
    void AddRow(const std::string& name, const std::string& description) override
    {
        rows.push_back(name);
        rows.push_back(description);
    }
    std::vector<std::string> rows;
};

// Hands out the input's answers in order and records the requests.
class InputAnswers : public server::AnswerSource {
public:
    // Handed out front to back; next is the index of the one the following request gets.
    std::vector<std::string> answers;
    std::size_t next = 0;
    // Every request body is recorded, including one that finds no answer left, so its size counts
    // the requests made.
    std::vector<std::string> bodies;

    // The body is recorded before the answers are checked for exhaustion; once they run out the
    // transport reports failure with placeholder text.
    bool Answer(const std::string&, const std::string& body, std::string& answer) override
    {
        bodies.push_back(body);
        if (next >= answers.size()) {
            answer = "no more answers";
            return false;
        }
        answer = answers[next++];
        return true;
    }
};

// The server's line convention, written out once more: LF becomes CR LF,
// then lines end at CR LF, CR or LF; a break at the very end adds no line.
std::vector<std::string> Lines(std::string_view text)
{
    // First pass: each LF becomes CR LF, so an existing CR LF turns into CR CR LF and splits
    // around an empty line; "a\r\nb" gives "a", "" and "b".
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::vector<std::string> lines;
    std::string line;
    // Tracks whether text follows the last break, so "a\n" gives only "a" while "a\n\n" gives "a"
    // and "".
    bool open = false;
    for (std::size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\r' || crlf[i] == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')
                ++i;
        } else {
            line += crlf[i];
            open = true;
        }
    }
    if (open)
        lines.push_back(line);
    return lines;
}

// Yields an empty text past the end, so a check can name a line the answer may lack without
// testing the count.
std::string Line(const std::vector<std::string>& lines, std::size_t i)
{
    return i < lines.size() ? lines[i] : std::string();
}

// The expected id: the text read as atol reads it, or 0 when that value does not fit 32 bits;
// "3000000000" gives 0.
std::int32_t Id(const std::string& text)
{
    const std::int64_t value = common::Atol(text);
    return value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()
               ? 0
               : static_cast<std::int32_t>(value);
}

// Builds an answer the way the header describes the server enciphering it: a 12-byte nonce (bytes
// 1, 8, 15, ... from i*7+1), the AES-256-GCM ciphertext of the same length as the plain text, then
// the tag, with no associated data, all Base64-encoded.
std::string Seal(const std::string& plain)
{
    std::string sealed(12 + plain.size() + kvq::kTagSize, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(sealed.data());
    for (int i = 0; i < 12; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    kvq::Gcm gcm(kvq::Gcm::Strength::Aes256, reinterpret_cast<const std::uint8_t*>(kResponseKey.data()));
    if (!gcm.Seal(bytes, nullptr, 0, reinterpret_cast<const std::uint8_t*>(plain.data()), bytes + 12, plain.size(),
                  bytes + 12 + plain.size()))
        fuzzsupport::Fail("cannot seal an answer");
    return common::Base64Encode(sealed);
}

server::OrvanServer& Client()
{
    // Built once for the whole run. The account file with the test response key is saved before
    // the client is created; its server address stays unused because every request goes to the
    // input's answers.
    static server::OrvanServer* client = [] {
        fuzzsupport::ScratchFolder("serveranswers");
        server::AccountRecord account;
        account.userName = "publisher";
        account.password = common::Md5HexUpper("password");
        account.serverAddress = "http://127.0.0.1:9/admin";  // never reached
        account.publisherIdentity = "Test Books ID7";
        account.responseKey = common::Base64Encode(kResponseKey);
        if (!server::SaveAccount(account))
            fuzzsupport::Fail("cannot write the account file");
        auto* made = new server::OrvanServer;
        // The builder library is what deciphers GetDocumentKey answers, so without it the sealed
        // case cannot be checked.
        Check(made->BuilderLoaded(), "the builder library is loaded (libKVQw.so beside the fuzz program)");
        platform::ClearTerminate();
        return made;
    }();
    return *client;
}

void GetGroups2(server::OrvanServer& client, const std::string& answer)
{
    const std::vector<std::string> lines = Lines(answer);
    const std::int64_t count = lines.size() >= 2 ? common::Atol(lines[1]) : 0;
    const bool ok = !answer.empty() && Line(lines, 0) == "OK" && lines.size() >= 2 &&
                    (count <= 0 || static_cast<std::uint64_t>(count) <= (lines.size() - 2) / 3);
    ListedRows list;
    // Seeded with "kept" so that a refused list shows whether anything was touched.
    list.rows = {"kept"};
    client.PublicationIds() = {"kept"};
    Check(client.GetGroups2(list) == ok, "GetGroups2 takes exactly a complete list");
    if (!ok) {
        Check(list.rows == std::vector<std::string>{"kept"} && client.PublicationIds() == std::vector<std::string>{"kept"},
              "a refused list changes nothing");
        return;
    }
    const std::size_t rows = count > 0 ? static_cast<std::size_t>(count) : 0;
    Check(list.rows.size() == 2 * rows && client.PublicationIds().size() == rows, "one row per publication");
    for (std::size_t i = 0; i < rows; ++i)
        Check(client.PublicationIds()[i] == lines[2 + 3 * i] && list.rows[2 * i] == lines[3 + 3 * i] &&
                  list.rows[2 * i + 1] == lines[4 + 3 * i],
              "each row is its three lines");
}

void GetPublicationKey(server::OrvanServer& client, const std::string& answer)
{
    const std::vector<std::string> lines = Lines(answer);
    const bool ok = !answer.empty() && Line(lines, 0) == "OK" && lines.size() >= 2;
    // A known value, so a refusal can be seen to keep it.
    client.docKey = "kept";
    Check(client.GetPublicationKey("12") == ok, "GetPublicationKey takes an OK and a key line");
    const std::string expected = !ok ? "kept" : common::EqualsNoCase(lines[1], "notset") ? "" : lines[1];
    Check(client.docKey == expected, "the key is line 2, empty for \"notset\"");
}

void PublishDocument(server::OrvanServer& client, InputAnswers& source, bool yes,
                     fuzzsupport::SilentBoxes& boxes)
{
    // Known starting state: the walk below starts from this hash, key and id of -5.
    client.docHash = "hash";
    client.docKey = "key";
    client.docTitle = "Title";
    client.SetDocumentId(-5);
    // The "already published" question is answered by byte 1's bit through the silent message
    // boxes.
    boxes.answer = yes ? platform::MsgResult::Yes : platform::MsgResult::No;
    const bool result = client.PublishDocument();

    // Walk the answers the way the requests took them.
    std::string hash = "hash";
    std::string key = "key";
    bool expected = false;
    std::int32_t id = -5;
    std::string text;
    std::size_t used = 0;
    for (;; ++used) {
        // A missing answer (transport failure) or an empty one ends the exchange, with the result
        // false and the id still -5.
        if (used >= source.answers.size() || source.answers[used].empty()) {
            ++used;
            break;  // the transport failed or gave nothing
        }
        const std::string& answer = source.answers[used];
        const std::vector<std::string> lines = Lines(answer);
        if (answer.find("Product is already published") == std::string::npos) {
            expected = Line(lines, 0).find("OK") != std::string::npos;
            id = lines.size() >= 2 ? Id(lines[1]) : 0;
            ++used;
            break;
        }
        // Answering No to "already published" stops there, with that text as the response.
        if (!yes) {
            text = "Product is already published.";
            ++used;
            break;
        }
        if (!Line(lines, 1).empty())
            hash = lines[1];
        if (!Line(lines, 2).empty())
            key = lines[2];
    }
    Check(result == expected, "PublishDocument takes an answer with OK");
    // The count includes the request that hit a failed or empty answer, since that request was
    // still sent.
    Check(source.bodies.size() == used, "one request per answer taken");
    for (std::size_t i = 1; i < source.bodies.size(); ++i)
        Check(common::EndsWith(source.bodies[i], "&update=1"), "a repeated request is an update");
    Check(client.docHash == hash && client.docKey == key, "an update goes out with the registered hash and key");
    Check(client.DocumentId() == id, "the document id is line 2 or 0");
    if (!text.empty())
        Check(client.ResponseText() == text, "a declined update says so");
}

void GetDocumentKey(server::OrvanServer& client, const std::string& plain, bool sealed)
{
    // Filled with 0xA5, and the id set to -5, so that a refusal can be seen to leave both
    // untouched.
    std::uint8_t key[16];
    std::memset(key, 0xA5, sizeof key);
    std::int32_t id = -5;
    const bool result = client.GetDocumentKey("hash", key, id);

    // Only a sealed answer can open, and only when the plain text holds no NUL and its size plus
    // one is within the builder's mode-2 limit. An unsealed answer (request 4) is therefore never
    // taken.
    const bool opened = sealed && plain.find('\0') == std::string::npos && plain.size() + 1 <= KVQW_DECRY_MODE2_LIMIT;
    const std::vector<std::string> lines = Lines(plain);
    std::string keyBytes;
    // The key text must be exactly 24 Base64 characters decoding to 16 bytes, and a third line
    // must carry the id.
    const bool ok = opened && Line(lines, 0) == "OK" && lines.size() >= 3 && lines[1].size() == 24 &&
                    common::Base64Decode(lines[1], keyBytes) && keyBytes.size() == 16;
    Check(result == ok, "GetDocumentKey takes an enciphered OK, a key text and an id");
    // Failed() must report the opposite of the returned result.
    Check(result != client.Failed(), "a refused document key fails the request");
    if (!ok) {
        Check(id == -5, "a refused document key keeps the id");
        // In the unsealed case an empty answer is still a successful transport call, yet it must
        // be reported as a failed request rather than an invalid answer.
        if (!sealed && plain.empty())
            Check(common::StartsWith(client.ResponseText(), "Failed to get document key. "),
                  "no answer fails the request");
        else if (!opened)
            Check(common::StartsWith(client.ResponseText(), "Invalid server response.\n") &&
                      common::EndsWith(client.ResponseText(), "\n Error 524:84"),
                  "an answer that does not open is invalid");
        return;
    }
    Check(std::memcmp(key, keyBytes.data(), 16) == 0, "the key is the key text's bytes");
    Check(id == Id(lines[2]), "the id is line 3");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzsupport::SilentBoxes boxes;
    server::OrvanServer& client = Client();
    platform::InstallMessageBoxes(&boxes);
    // Bytes 0 and 1 choose the request and the Yes/No answer, so shorter inputs carry nothing to
    // test.
    if (size < 2)
        return 0;
    // For example, byte 0 = 12 gives 12 % 7 = 5, the sealed GetDocumentKey.
    const int request = data[0] % 7;
    const bool yes = (data[1] & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);

    InputAnswers source;
    // The list always gets at least one answer: empty input gives one empty answer, and a trailing
    // separator adds a final empty one. When end is npos, substr simply takes the rest.
    for (std::size_t start = 0;;) {
        const std::size_t end = rest.find(kSeparator, start);
        source.answers.push_back(rest.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + kSeparator.size();
    }
    // Request 5 replaces the first answer with its sealed form, while the expectations in case 5
    // are computed from the plain text cut from rest.
    if (request == 5)
        source.answers[0] = Seal(source.answers[0]);
    client.SetAnswerSource(&source);
    // After the sealing above, this is the sealed text in case 5, which is why that case does not
    // use it.
    const std::string& answer = source.answers[0];
    switch (request) {
    case 0: GetGroups2(client, answer); break;
    case 1: GetPublicationKey(client, answer); break;
    case 2:
        Check(client.SetPublicationKey("12", "a2V5") == (!answer.empty() && Line(Lines(answer), 0) == "OK"),
              "SetPublicationKey takes an OK");
        break;
    case 3: PublishDocument(client, source, yes, boxes); break;
    case 4: GetDocumentKey(client, answer, false); break;
    case 5: GetDocumentKey(client, rest.substr(0, rest.find(kSeparator)), true); break;
    case 6:
        // Unlike the other requests, only a raw "OK" prefix is tested, with no line split, so
        // "OKAY" also counts.
        Check(client.ChangeWriterPassword("D495655882F9D46F63A4F23FEACB0C09") == common::StartsWith(answer, "OK"),
              "ChangeWriterPassword takes an answer that starts with OK");
        break;
    }
    // The source is local to this call, so the client must not keep pointing at it.
    client.SetAnswerSource(nullptr);
    return 0;
}
