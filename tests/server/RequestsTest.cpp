// The six administration requests against the real reference server.

#include "ClientTestSupport.h"

#include "RefServer.h"
#include "common/Base64.h"
#include "common/Md5.h"

using clienttest::ClientTest;
using clienttest::RecordingList;
using testsupport::RefDocument;
using testsupport::RefPublication;
using testsupport::RefServer;

namespace {

using Row = RecordingList::Row;

// Publication 12 has an empty key; 40 has base64 key text. Each entry is an id, a name, a
// description and a key.
const std::vector<RefPublication> kTwoPublications = {
    {12, "Spring catalogue", "Books for spring", ""},
    {40, "Law & Order", "Key set", "c2l4dGVlbiBieXRlcyBrZXk="},
};

// Fills the values PublishDocument sends, as the publish run would.
void SetDocument(server::OrvanServer& client, const std::string& hash, const std::string& title,
                 const std::string& key)
{
    // Every field is a string that is sent exactly as set. groups "12" names the first of
    // kTwoPublications.
    client.docHash = hash;
    client.docTitle = title;
    client.docKey = key;
    client.openlimit = "5";
    client.validity = "7";
    client.checkat = "3";
    client.expire_after = "30";
    client.groups = "12";
    client.printcode = "-1";
}

}  // namespace

// A stale row and id are seeded first to show that a successful call replaces both rather than
// appending.
TEST_F(ClientTest, GetGroups2FillsTheListAndTheIds)
{
    RefServer server({.publications = kTwoPublications});
    auto client = MakeClient();
    RecordingList list;
    list.rows = {{"old", "row"}};
    client->PublicationIds() = {"99"};

    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_EQ(list.rows, (std::vector<Row>{{"Spring catalogue", "Books for spring"}, {"Law & Order", "Key set"}}));
    // The ids come in the server's order, parallel to the rows.
    EXPECT_EQ(client->PublicationIds(), (std::vector<std::string>{"12", "40"}));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ClientTest, GetGroups2WithoutPublicationsEmptiesTheList)
{
    RefServer server;
    auto client = MakeClient();
    RecordingList list;
    list.rows = {{"old", "row"}};
    client->PublicationIds() = {"99"};
    EXPECT_TRUE(client->GetGroups2(list));
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(client->PublicationIds().empty());
}

// Wrong password, a count beyond the lines given, a missing count and a lower-case "ok" all fail.
// Each leaves the list and the ids untouched and shows one "Server error" box made of the prefix
// plus the raw answer.
TEST_F(ClientTest, GetGroups2RefusedOrShortKeepsTheList)
{
    const struct {
        const char* answer;  // empty: the real server with a wrong password
        const char* shownAfterPrefix;
    } cases[] = {
        {"", "Access denied: unknown user name or wrong password\n"},
        {"/GetGroups2=200:OK\\n3\\n1\\nA\\na\\n2\\nB\\nb\\n", "OK\n3\n1\nA\na\n2\nB\nb\n"},  // count beyond the lines
        {"/GetGroups2=200:OK\\n", "OK\n"},                                                   // no count at all
        {"/GetGroups2=200:ok\\n0\\n", "ok\n0\n"},                                            // "OK" exactly
    };
    for (const auto& c : cases) {
        // An override takes the form path=status:body. With none, the real server answers and
        // refuses the wrong password set below.
        RefServer server({.answers = *c.answer ? std::vector<std::string>{c.answer} : std::vector<std::string>{}});
        auto client = MakeClient();
        boxes.Clear();
        if (!*c.answer)
            client->Account().password = common::Md5HexUpper("not the password");
        RecordingList list;
        list.rows = {{"kept", "row"}};
        client->PublicationIds() = {"7"};

        EXPECT_FALSE(client->GetGroups2(list)) << c.answer;
        EXPECT_TRUE(client->Failed());
        EXPECT_EQ(list.rows, (std::vector<Row>{{"kept", "row"}}));
        EXPECT_EQ(client->PublicationIds(), std::vector<std::string>{"7"});
        ASSERT_EQ(boxes.Count(), 1u) << c.answer;
        const platform::MessageRequest shown = boxes.Shown()[0];
        EXPECT_EQ(shown.text, std::string("Failed to get publications.\n") + c.shownAfterPrefix);
        EXPECT_EQ(shown.caption, "Server error");
        EXPECT_EQ(shown.icon, platform::MsgIcon::Error);
        EXPECT_FALSE(shown.topmost);
        EXPECT_EQ(shown.owner, nullptr);
    }
}

// A 500 answer shows the transport's box first, then the request's own box, with the status text
// and the body appended after the prefix.
TEST_F(ClientTest, GetGroups2AfterTransportFailureShowsBothMessages)
{
    RefServer server({.answers = {"/GetGroups2=500:down"}});
    auto client = MakeClient();
    RecordingList list;
    EXPECT_FALSE(client->GetGroups2(list));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Error 1354:75", "Server error"}));
    EXPECT_EQ(Texts()[1], "Failed to get publications.\nError 500 - Internal Server Error.down");
}

// Publication 40 returns its key. 12 has none, and the server's "notset" in any letter case
// becomes an empty key. Any other text is kept exactly.
TEST_F(ClientTest, GetPublicationKeyKeepsTheKeyOrEmptyForNotSet)
{
    const struct {
        std::vector<std::string> answers;
        const char* id;
        const char* key;
    } cases[] = {
        {{}, "40", "c2l4dGVlbiBieXRlcyBrZXk="},
        {{}, "12", ""},                                  // the server's "notset"
        {{"/GetPublicationKey=200:OK\\nNotSet\\n"}, "12", ""},  // in any letter case
        {{"/GetPublicationKey=200:OK\\nAb12\\n"}, "12", "Ab12"},
    };
    for (const auto& c : cases) {
        RefServer server({.publications = kTwoPublications, .answers = c.answers});
        auto client = MakeClient();
        // Seeded so each case proves that docKey is overwritten, even with an empty key.
        client->docKey = "stale";
        EXPECT_TRUE(client->GetPublicationKey(c.id)) << c.id;
        EXPECT_EQ(client->docKey, c.key);
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// An unknown id gets an ERROR answer, and an OK with no key line also fails. In both, docKey keeps
// its old value and one "Server error" box shows the answer.
TEST_F(ClientTest, GetPublicationKeyFailures)
{
    const struct {
        std::vector<std::string> answers;
        const char* id;
        const char* shown;
    } cases[] = {
        {{}, "77", "Failed to get publication key.\nERROR\nUnknown publication\n"},
        {{"/GetPublicationKey=200:OK\\n"}, "12", "Failed to get publication key.\nOK\n"},  // no key line
    };
    for (const auto& c : cases) {
        RefServer server({.publications = kTwoPublications, .answers = c.answers});
        auto client = MakeClient();
        boxes.Clear();
        client->docKey = "kept";
        EXPECT_FALSE(client->GetPublicationKey(c.id));
        EXPECT_TRUE(client->Failed());
        EXPECT_EQ(client->docKey, "kept");
        EXPECT_EQ(Texts(), std::vector<std::string>{c.shown});
        EXPECT_EQ(Captions(), std::vector<std::string>{"Server error"});
    }
}

// The key's + / and = must survive the request body's encoding, and the read back must return them
// unchanged.
TEST_F(ClientTest, SetPublicationKeyStoresTheKeyAsTyped)
{
    RefServer server({.publications = kTwoPublications});
    auto client = MakeClient();
    const std::string key = "ab+cd/ef==";
    EXPECT_TRUE(client->SetPublicationKey("12", key));
    EXPECT_EQ(server.Publications().at(0).key, key);
    EXPECT_TRUE(client->GetPublicationKey("12"));
    EXPECT_EQ(client->docKey, key);

    // A publication the account does not have.
    EXPECT_FALSE(client->SetPublicationKey("77", key));
    // Only one box appears, because the earlier calls in this test succeeded without showing any.
    EXPECT_EQ(Texts(), std::vector<std::string>{"Failed to set publication key.\nERROR\nUnknown publication\n"});
    EXPECT_EQ(Captions(), std::vector<std::string>{"Server error"});
}

// The title mixes &, =, +, % and a two-byte UTF-8 character. The server must store it exactly
// after decoding.
TEST_F(ClientTest, PublishDocumentRegistersEveryValueAsTyped)
{
    RefServer server;
    auto client = MakeClient();
    SetDocument(*client, "hash-1", "A&B = C+D 100% \xC3\xBC", "Ke+y/Base64==");
    EXPECT_TRUE(client->PublishDocument());
    EXPECT_EQ(boxes.Count(), 0u);

    const std::vector<RefDocument> documents = server.Documents();
    ASSERT_EQ(documents.size(), 1u);
    const RefDocument& d = documents[0];
    // The id from the server's answer is the one the client keeps.
    EXPECT_EQ(client->DocumentId(), d.id);
    EXPECT_GT(d.id, 0);
    EXPECT_EQ(d.hash, "hash-1");
    EXPECT_EQ(d.title, "A&B = C+D 100% \xC3\xBC");
    EXPECT_EQ(d.key, "Ke+y/Base64==");
    EXPECT_EQ(d.openlimit, "5");
    EXPECT_EQ(d.validity, "7");
    EXPECT_EQ(d.checkat, "3");
    EXPECT_EQ(d.expireAfter, "30");
    EXPECT_EQ(d.groups, "12");
    EXPECT_EQ(d.printcode, "-1");
    // A first publish is a registration, not an update.
    EXPECT_EQ(d.updates, 0);
}

// The raw server answers every request with "OK\n5\n", so all four calls succeed and their bodies
// can be compared byte for byte.
TEST_F(ClientTest, RequestBodiesInTheirOrderWithEveryValueEncoded)
{
    clienttest::RawHttpServer raw(clienttest::HttpResponse("200 OK", "OK\n5\n"));
    WriteAccount(raw.Address());
    auto client = MakeClient();
    const std::string who = "un=publisher&pw=" + common::Md5HexUpper("password");
    // The explicit length of 15 keeps the embedded NUL: 7 characters, the NUL, 2 UTF-8 bytes and 5
    // more.
    SetDocument(*client, "h1", std::string("A&B= +%\0\xC3\xBC.-_*~", 15), "k+/=");
    ASSERT_TRUE(client->PublishDocument());
    ASSERT_TRUE(client->GetPublicationKey("12"));
    ASSERT_TRUE(client->SetPublicationKey("12", "p+q"));
    ASSERT_TRUE(client->ChangeWriterPassword("ABC"));

    const std::vector<std::string> requests = raw.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The body is whatever follows the blank line that ends the head.
    const auto body = [&](std::size_t i) { return requests[i].substr(requests[i].find("\r\n\r\n") + 4); };
    // The credentials come first, then the fields in this fixed order. Letters, digits and . - _ *
    // pass through. Space becomes %20, ~ becomes %7E, the NUL becomes %00, and each UTF-8 byte is
    // escaped on its own.
    EXPECT_EQ(body(0), who + "&docHash=h1&openlimit=5&docTitle=A%26B%3D%20%2B%25%00%C3%BC.-_*%7E&validity=7"
                             "&checkat=3&expire_after=30&groups=12&printcode=-1&docKey=k%2B%2F%3D");
    EXPECT_EQ(body(1), who + "&pubId=12");
    EXPECT_EQ(body(2), who + "&pubId=12&pubKey=p%2Bq");
    EXPECT_EQ(body(3), who + "&newpw=ABC");
}

// A second publish with the same hash asks first. Yes turns it into an update that keeps the same
// id and sends back the key registered the first time.
TEST_F(ClientTest, PublishDocumentAlreadyPublishedAnsweredYesUpdates)
{
    RefServer server;
    auto client = MakeClient();
    SetDocument(*client, "hash-1", "First", "original-key");
    ASSERT_TRUE(client->PublishDocument());
    const std::int32_t id = client->DocumentId();

    SetDocument(*client, "hash-1", "Second edition", "new-key");
    client->validity = "9";
    // The queued answer is given to the next question box.
    boxes.QueueAnswer(platform::MsgResult::Yes);
    EXPECT_TRUE(client->PublishDocument());
    EXPECT_EQ(client->DocumentId(), id);
    ASSERT_EQ(boxes.Count(), 1u);
    const platform::MessageRequest question = boxes.Shown()[0];
    EXPECT_EQ(question.text, "Second edition is already published. Would like to update the existing product ? ");
    EXPECT_EQ(question.caption, "Publish");
    EXPECT_EQ(question.icon, platform::MsgIcon::Warning);
    EXPECT_EQ(question.buttons, platform::MsgButtons::YesNo);
    EXPECT_TRUE(question.topmost);

    // The update carries the registered key back, with the new values.
    EXPECT_EQ(client->docKey, "original-key");
    // RequestBody holds the body of the last request sent, here the update.
    EXPECT_TRUE(client->RequestBody().ends_with("&docKey=original-key&update=1")) << client->RequestBody();
    const std::vector<RefDocument> documents = server.Documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].title, "Second edition");
    EXPECT_EQ(documents[0].validity, "9");
    EXPECT_EQ(documents[0].key, "original-key");
    EXPECT_EQ(documents[0].updates, 1);
}

// Answering No makes PublishDocument fail with the "already published" text and leaves the
// server's record as it was.
TEST_F(ClientTest, PublishDocumentAlreadyPublishedAnsweredNoChangesNothing)
{
    RefServer server;
    auto client = MakeClient();
    SetDocument(*client, "hash-1", "First", "original-key");
    ASSERT_TRUE(client->PublishDocument());

    SetDocument(*client, "hash-1", "Second", "new-key");
    boxes.QueueAnswer(platform::MsgResult::No);
    EXPECT_FALSE(client->PublishDocument());
    EXPECT_EQ(client->ResponseText(), "Product is already published.");
    EXPECT_EQ(boxes.Count(), 1u);
    const std::vector<RefDocument> documents = server.Documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].title, "First");
    EXPECT_EQ(documents[0].updates, 0);
}

// "Result: OK" with an id succeeds. OK with no id, or an id too big for 32 bits, succeeds with id
// 0. Answers without OK fail and show their first line, yet an id on the second line is still
// taken, as with "Refused\n5".
TEST_F(ClientTest, PublishDocumentAnswerForms)
{
    const struct {
        const char* answer;
        bool result;
        std::int32_t id;
        const char* shown;  // text of the "Publish" box, empty for none
    } cases[] = {
        {"/PublishDocument=200:Result: OK\\n12\\n", true, 12, ""},
        {"/PublishDocument=200:OK\\n", true, 0, ""},
        {"/PublishDocument=200:OK\\n99999999999\\n", true, 0, ""},  // no 32-bit id
        {"/PublishDocument=200:ERROR\\nMissing document hash\\n", false, 0, "ERROR"},
        {"/PublishDocument=200:Refused\\n5\\n", false, 5, "Refused"},
    };
    for (const auto& c : cases) {
        RefServer server({.answers = {c.answer}});
        auto client = MakeClient();
        boxes.Clear();
        // Seeded with -1, so an id of 0 shows the id was reset and not merely left alone.
        client->SetDocumentId(-1);
        SetDocument(*client, "h", "t", "k");
        EXPECT_EQ(client->PublishDocument(), c.result) << c.answer;
        EXPECT_EQ(client->Failed(), !c.result) << c.answer;
        EXPECT_EQ(client->DocumentId(), c.id) << c.answer;
        if (*c.shown) {
            ASSERT_EQ(boxes.Count(), 1u) << c.answer;
            const platform::MessageRequest shown = boxes.Shown()[0];
            EXPECT_EQ(shown.text, c.shown);
            EXPECT_EQ(shown.caption, "Publish");
            EXPECT_EQ(shown.icon, platform::MsgIcon::Error);
            EXPECT_TRUE(shown.topmost);
            EXPECT_TRUE(shown.foreground);
        } else {
            EXPECT_EQ(boxes.Count(), 0u) << c.answer;
        }
    }
}

// A transport failure shows only the transport's box and keeps the previous id of 3, unlike the
// answer forms above.
TEST_F(ClientTest, PublishDocumentTransportFailureShowsOnlyTheTransportMessage)
{
    RefServer server({.answers = {"/PublishDocument=500:down"}});
    auto client = MakeClient();
    client->SetDocumentId(3);
    SetDocument(*client, "h", "t", "k");
    EXPECT_FALSE(client->PublishDocument());
    EXPECT_EQ(client->DocumentId(), 3);
    EXPECT_EQ(Captions(), std::vector<std::string>{"Error 1354:75"});
}

// Needs the builder library. The key is published as base64 of 16 bytes, and GetDocumentKey must
// return those raw bytes together with the document's id.
TEST_F(ClientTest, GetDocumentKeyDeciphersKeyAndId)
{
    RefServer server;
    auto client = MakeClient();
    ASSERT_TRUE(client->BuilderLoaded()) << "libKVQw.so is needed in the build's bin folder";
    const std::string keyBytes = "0123456789abcdef";
    SetDocument(*client, "doc-hash", "Title", common::Base64Encode(keyBytes));
    ASSERT_TRUE(client->PublishDocument());

    std::uint8_t key[16] = {};
    std::int32_t id = 0;
    EXPECT_TRUE(client->GetDocumentKey("doc-hash", key, id));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 16), keyBytes);
    EXPECT_EQ(id, client->DocumentId());
    EXPECT_FALSE(client->Failed());
    EXPECT_EQ(boxes.Count(), 0u);
}

// An unknown document, a stored key that is no key, an unenciphered answer, refused credentials
// and a transport failure all fail. The reason stays in ResponseText, and only the transport
// failure shows a box.
TEST_F(ClientTest, GetDocumentKeyFailuresLeaveTheReasonAndShowNothing)
{
    const struct {
        const char* name;
        std::vector<std::string> answers;
        const char* storedKey;  // a document "doc-hash" registered with this key; null: none
        bool wrongPassword;
        std::string responsePrefix;
        std::string responseSuffix;
    } cases[] = {
        {"unknown document", {}, nullptr, false, "Failed to get document key. ERROR\r\nUnknown document\r\n", ""},
        {"key text that is no key", {}, "not a key", false, "Invalid server response.\n", "\n Error 533:116"},
        {"answer not enciphered", {"/GetDocumentKey=200:OK\\nkey\\n1\\n"}, nullptr, false,
         "Invalid server response.\nOK\nkey\n1\n\n Error 524:84", ""},
        {"refused credentials", {}, nullptr, true, "Invalid server response.\nAccess denied", "\n Error 524:84"},
        {"transport failure", {"/GetDocumentKey=503:"}, nullptr, false,
         "Failed to get document key. Error 503 - The service is temporarily overloaded.", ""},
    };
    for (const auto& c : cases) {
        RefServer server({.answers = c.answers});
        auto client = MakeClient();
        ASSERT_TRUE(client->BuilderLoaded()) << "libKVQw.so is needed in the build's bin folder";
        if (c.storedKey) {
            SetDocument(*client, "doc-hash", "Title", c.storedKey);
            ASSERT_TRUE(client->PublishDocument());
        }
        if (c.wrongPassword)
            client->Account().password = common::Md5HexUpper("wrong");
        boxes.Clear();
        std::uint8_t key[16] = {};
        // Seeded with 77 to prove that a failure never writes the id.
        std::int32_t id = 77;
        EXPECT_FALSE(client->GetDocumentKey("doc-hash", key, id)) << c.name;
        EXPECT_TRUE(client->Failed()) << c.name;
        EXPECT_EQ(id, 77);
        EXPECT_TRUE(client->ResponseText().starts_with(c.responsePrefix)) << c.name << ": " << client->ResponseText();
        EXPECT_TRUE(client->ResponseText().ends_with(c.responseSuffix)) << c.name << ": " << client->ResponseText();
        // Only the transport's own failure shows a box.
        EXPECT_EQ(boxes.Count(), c.name == std::string("transport failure") ? 1u : 0u) << c.name;
    }
}

// The server stores the new digest while the client's account record keeps the old one. The swap
// below shows which digest the server now accepts.
TEST_F(ClientTest, ChangeWriterPasswordStoresTheNewDigest)
{
    RefServer server;
    auto client = MakeClient();
    const std::string oldDigest = client->Account().password;
    const std::string newDigest = common::Md5HexUpper("new password");
    EXPECT_TRUE(client->ChangeWriterPassword(newDigest));
    EXPECT_EQ(boxes.Count(), 0u);
    // The request does not change the stored password itself.
    EXPECT_EQ(client->Account().password, oldDigest);

    RecordingList list;
    client->Account().password = newDigest;
    EXPECT_TRUE(client->GetGroups2(list));
    client->Account().password = oldDigest;
    EXPECT_FALSE(client->GetGroups2(list));
}

// A body that starts with OK succeeds, even "OKAY", but a leading space fails. ERROR shows an
// "Error" box. An empty 200 body shows the not-available "Register error" box. A 500 adds the
// transport's box before that one.
TEST_F(ClientTest, ChangeWriterPasswordAnswers)
{
    const struct {
        std::vector<std::string> answers;
        bool result;
        std::vector<std::string> captions;
        std::string lastText;
    } cases[] = {
        {{"/ChangeWriterPassword=200:OKAY"}, true, {}, ""},
        {{"/ChangeWriterPassword=200:ERROR\\nNo\\n"}, false, {"Error"}, "Registration failed.\nException: ERROR\nNo\n"},
        {{"/ChangeWriterPassword=200: OK"}, false, {"Error"}, "Registration failed.\nException:  OK"},
        {{"/ChangeWriterPassword=200:"}, false, {"Register error"},
         "We cannot register your account because the server is not available.\nPlease connect to the Internet or "
         "check your firewall settings and try again."},
        {{"/ChangeWriterPassword=500:"}, false, {"Error 1354:75", "Register error"},
         "We cannot register your account because the server is not available.\nPlease connect to the Internet or "
         "check your firewall settings and try again."},
    };
    for (const auto& c : cases) {
        RefServer server({.answers = c.answers});
        auto client = MakeClient();
        boxes.Clear();
        EXPECT_EQ(client->ChangeWriterPassword(common::Md5HexUpper("x")), c.result) << c.answers[0];
        EXPECT_EQ(Captions(), c.captions) << c.answers[0];
        EXPECT_EQ(boxes.LastText(), c.lastText);
        // Every box this request shows is topmost.
        for (const platform::MessageRequest& shown : boxes.Shown())
            EXPECT_TRUE(shown.topmost);
    }
}
