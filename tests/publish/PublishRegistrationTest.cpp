// What the publish run registers with the server and which key each document
// is built with: the rights values, publications with and without a key, a
// refused registration and a document the server knows already.

#include "PublishTestSupport.h"

#include "common/Base64.h"
#include "core/publish/BuildParams.h"
#include "core/upgrade/DocumentHeader.h"
#include "platform/Utf.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/publish/ConflictWindow.h"
#include "gui/publish/BusyWindow.h"

#include <QPushButton>
#include <QTimer>

#include <filesystem>

namespace {

using namespace publishtest;
using platform::MsgResult;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Four lines per publication: name, description, id, "1" when chosen.
std::string ChosenPublication(const std::string& id)
{
    // Each line ends in CRLF and the empty second line is the description, so the id "23" gives "A
    // publication\r\n\r\n23\r\n1\r\n", a single publication that is marked as chosen.
    return "A publication\r\n\r\n" + id + "\r\n1\r\n";
}

void ChoosePublication(core::DocumentSettings& document, const std::string& id)
{
    // Access choice 2 is the one under which the chosen publication's id is registered as the
    // groups value ("23" for publication 23 below). Choices 0 and 1 give "everyone" and an empty
    // value in the first test.
    document.accessChoice = 2;
    // The text goes into the settings' narrow publication list field, which is where the run looks
    // up the chosen publication and its id.
    core::SetNarrowField(document.publicationsText, ChosenPublication(id));
}

// Counts overlapping matches, because each search resumes one character after the last hit: "aaa"
// holds "aa" twice. An empty part matches at every position, giving text.size() + 1.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class PublishRegistrationTest : public PublishTest {};

TEST_F(PublishRegistrationTest, RegisteredValuesFollowEachDocumentsRights)
{
    // Each case pairs the rights set on one document with the strings the server is expected to
    // store for it.
    struct Case {
        const char* what;
        int access;
        bool print;
        int printLimit;
        int expireAfterDays;
        int expiryInDays;  // 0: no fixed date
        int validityDays;
        int viewLimit;     // 0: unlimited
        // What the server receives.
        const char* groups;
        const char* validity;
        const char* expireAfter;
        const char* checkat;
        const char* printcode;
    };
    // Tracing the mapping: access 1 registers no group, a validity of -1 gives checkat "-1", and
    // printing off gives printcode "-1". Printing on with a limit of 3 gives "3", and with a limit
    // of 0 gives "0". A fixed date ten days ahead is sent as "10".
    const Case cases[] = {
        {"everyone, no printing", 0, false, 0, 0, 0, 0, 0, "everyone", "0", "0", "0", "-1"},
        {"individual customers, three prints, checked each time", 1, true, 3, 0, 0, -1, 0, "", "0", "0", "-1", "3"},
        {"expires 30 days after first use, four views", 0, false, 0, 30, 0, 7, 4, "everyone", "0", "30", "7", "-1"},
        {"expires on a date ten days away, unlimited prints", 0, true, 0, 0, 10, 5, 0, "everyone", "10", "0", "5",
         "0"},
    };
    StartServer();
    // The titles "case0", "case1", … are how Registered() finds each document on the server
    // afterwards.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        names.push_back("case" + std::to_string(i));
    const std::vector<std::string> sources = Sources(names);
    auto window = StartWithDocuments(sources);
    // The expiry date is stored as a day number in a double, so today plus ten stands for a date
    // ten days away. The value 0 leaves no fixed date.
    const std::int64_t today = core::DayNumber(core::TodayUtc());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Single Publish acts on the selected row, so each case's row is selected before it is
        // published. Every rights field is set on each pass because publishing a middle row
        // carries its settings into the next document.
        SelectRow(*window, static_cast<int>(i));
        core::DocumentSettings& d = window->Parser().Document(static_cast<int>(i));
        d.accessChoice = c.access;
        d.printAllowed = c.print;
        d.printLimit = c.printLimit;
        d.expireAfterDays = c.expireAfterDays;
        d.expiryDate = c.expiryInDays ? static_cast<double>(today + c.expiryInDays) : 0;
        d.validityDays = c.validityDays;
        // The switch follows the limit, so the unlimited cases (0) register openlimit "0".
        d.viewLimitOn = c.viewLimit > 0;
        d.viewLimit = c.viewLimit;
        // The last case sits on the last row, so only its Publish shows the status window. That is
        // why statusShown is first checked after the loop.
        Publish(*window);
    }

    ASSERT_TRUE(statusShown);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const testsupport::RefDocument got = Registered(names[i]);
        const Case& c = cases[i];
        EXPECT_EQ(got.groups, c.groups) << c.what;
        EXPECT_EQ(got.validity, c.validity) << c.what;
        EXPECT_EQ(got.expireAfter, c.expireAfter) << c.what;
        EXPECT_EQ(got.checkat, c.checkat) << c.what;
        EXPECT_EQ(got.printcode, c.printcode) << c.what;
        EXPECT_EQ(got.openlimit, std::to_string(c.viewLimit)) << c.what;
        // Only the length of the hash is checked: 64 characters, whatever the document's content.
        EXPECT_EQ(got.hash.size(), 64u) << c.what;
        // The status window names the id the server gave, the one written
        // into the document's header.
        ASSERT_EQ(shownIds.size(), std::size(cases));
        EXPECT_EQ(shownIds[i], std::to_string(got.id)) << c.what;
        // The id the server returned must also be the one the built output carries in its header.
        EXPECT_EQ(upgrade::ReadDocumentId(OutputOf(sources[i])), got.id) << c.what;
    }
}

TEST_F(PublishRegistrationTest, ATitleWithAnAmpersandIsRegisteredIntact)
{
    // The characters &, = and + carry meaning in URL query and form encoding. The stored title
    // must still equal the whole string.
    StartServer();
    auto window = StartWithDocuments(Sources({"Salt & Pepper=2+1"}));
    Publish(*window);
    EXPECT_EQ(Registered("Salt & Pepper=2+1").title, "Salt & Pepper=2+1");
}

TEST_F(PublishRegistrationTest, APublicationWithoutAKeyTakesTheKeyOfItsFirstDocument)
{
    // The fourth field is the publication's key, and it is empty here: the server holds none for
    // publication 23.
    StartServer({.publications = {{23, "Weekly", "", ""}}});
    const std::vector<std::string> sources = Sources({"first", "second"});
    auto window = StartWithDocuments(sources);
    ChoosePublication(window->Parser().Document(0), "23");
    // Publish All, so both documents go out under publication 23, which only the first document
    // chose.
    Publish(*window, true);

    ASSERT_TRUE(statusShown);
    EXPECT_EQ(shownRows.size(), 2u);
    const testsupport::RefDocument first = Registered("first");
    const testsupport::RefDocument second = Registered("second");
    EXPECT_EQ(first.groups, "23");
    EXPECT_EQ(second.groups, "23");
    // The first document's key is sent to the server and becomes the publication's key.
    EXPECT_EQ(server->Publications().front().key, first.key) << "stored as the publication's key";
    EXPECT_EQ(second.key, first.key) << "the second document is built with the stored key";
    // The second output decrypts with the first document's key back to its own source bytes.
    EXPECT_EQ(Open(OutputOf(sources[1]), first.key).content, ReadFile(sources[1]));
    // The key is set exactly once. The second document reuses the stored key rather than setting
    // another.
    EXPECT_EQ(Occurrences(server->Log(), "/SetPublicationKey"), 1u);
}

TEST_F(PublishRegistrationTest, APublicationWithAKeyHasItsDocumentsBuiltWithIt)
{
    // The publication key is the Base64 form of a 16-byte string, held by the server before the
    // run.
    const std::string key = common::Base64Encode("publication key!");
    StartServer({.publications = {{17, "Training", "", key}}});
    const std::vector<std::string> sources = Sources({"film"});
    auto window = StartWithDocuments(sources);
    ChoosePublication(window->Parser().Document(0), "17");
    Publish(*window);

    const testsupport::RefDocument registered = Registered("film");
    EXPECT_EQ(registered.key, key);
    EXPECT_EQ(Open(OutputOf(sources[0]), key).content, ReadFile(sources[0]));
    EXPECT_EQ(server->Publications().front().key, key);
    // The server already had a key, so the run never asks to set one.
    EXPECT_EQ(server->Log().find("/SetPublicationKey"), std::string::npos);
}

TEST_F(PublishRegistrationTest, APublicationKeyThatCannotBeHadStopsTheRun)
{
    struct Case {
        const char* what;
        std::string chosen;          // the publication the documents are for
        std::string publicationKey;  // the key the server holds for publication 17
        std::string told;
    };
    // Publication 99 is unknown to a server that holds only 17. Publication 17 holds a key that is
    // no Base64 value.
    const Case cases[] = {
        {"unknown publication", "99", "", "Failed to get publication key.\n"},
        {"unreadable key", "17", "not a key", "Failed to get publication key.\nThe key the server gave cannot be read."},
    };
    for (const Case& c : cases) {
        NextCase();
        StartServer({.publications = {{17, "Training", "", c.publicationKey}}});
        const std::vector<std::string> sources = Sources({"film", "reel"});
        auto window = StartWithDocuments(sources);
        // Only the first document chooses the publication, and Publish All below runs both
        // documents.
        ChoosePublication(window->Parser().Document(0), c.chosen);
        Publish(*window, true);

        // One box for two documents: the run stops at the first document instead of going on to
        // the second.
        ASSERT_EQ(boxes.Count(), 1u) << c.what;
        // Only the first told.size() characters are compared, so a detail after the told text does
        // not fail the case.
        EXPECT_EQ(boxes.Shown().front().text.substr(0, c.told.size()), c.told) << c.what;
        EXPECT_TRUE(statusShown) << c.what;
        EXPECT_TRUE(shownRows.empty()) << c.what << ": no row for a document the run stopped at";
        EXPECT_TRUE(server->Documents().empty()) << c.what;
        // The folder holds only the two sources: no output file was started for either document.
        EXPECT_EQ(FolderNames(), std::vector<std::string>({"film.swf", "reel.swf"})) << c.what;
    }
}

// Cancel in the busy window of a request: the run stops there, no box says
// the server could not be reached or the request failed, and the document's
// row says it was cancelled.
TEST_F(PublishRegistrationTest, ARequestTheUserCancelsStopsTheRunWithoutAnErrorBox)
{
    const struct {
        const char* what;
        bool publication;
        const char* waitingFor;
    } cases[] = {
        {"publication key", true, "Getting the publication key…"},
        {"registration", false, "Registering the document…"},
    };
    for (const auto& c : cases) {
        NextCase();
        // The server answers no request in time: only the cancel ends it.
        StartServer({.publications = {{17, "Training", "", ""}}, .delayMs = 60000});
        const std::vector<std::string> sources = Sources({"film", "reel"});
        auto window = StartWithDocuments(sources);
        if (c.publication)
            ChoosePublication(window->Parser().Document(0), "17");
        const WaitingView view(0);
        std::string waitedFor;
        QTimer cancel;
        // An interval of 0 fires on each pass of the event loop. Publish keeps that loop turning,
        // so the timer reaches the busy window while the request is still waiting.
        cancel.setInterval(0);
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            if (BusyWindow* busy = view.ShownWindow(); busy && busy->isVisible()) {
                // The timer is stopped before the click, so Cancel is pressed only once.
                cancel.stop();
                // The label is read before the click, while the busy window still shows what it
                // waits for.
                waitedFor = busy->LblInfo()->text().toStdString();
                busy->ButtCancel()->click();
            }
        });
        cancel.start();
        // Publish All, so the second document's row shows that the run skipped it after the
        // cancel.
        Publish(*window, true);

        EXPECT_EQ(waitedFor, c.waitingFor) << c.what;
        EXPECT_EQ(boxes.Count(), 0u) << c.what << ": " << boxes.LastText();
        EXPECT_TRUE(statusShown) << c.what;
        // The row of the cancelled document says Cancelled, the row after it says Skipped, and
        // neither row has an output path.
        EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[0], "", "failed - Cancelled."},
                                                     {sources[1], "", "failed - Skipped"}}))
            << c.what;
        EXPECT_EQ(FolderNames(), std::vector<std::string>({"film.swf", "reel.swf"})) << c.what;
    }
}

TEST_F(PublishRegistrationTest, ARefusedRegistrationLeavesNoNewDocumentAndKeepsAnEarlierOne)
{
    // The server answers with status 200 and an error text as the body. The run must still treat
    // this as a refusal.
    StartServer({.answers = {"/PublishDocument=200:ERROR: Registration refused"}});
    const std::vector<std::string> sources = Sources({"fresh", "reissue"});
    // An earlier output exists only for the second document, so the rename question is asked just
    // for that one.
    WriteFile(OutputOf(sources[1]), "an earlier document");
    auto window = StartWithDocuments(sources);
    // OK with no new name keeps the output path, that is, it overwrites the earlier document.
    renameAnswers = {{ConflictWindow::ResultOk}};
    Publish(*window, true);

    EXPECT_EQ(shownRows, std::vector<StatusRow>({{sources[0], OutputOf(sources[0]), "failed "},
                                                 {sources[1], OutputOf(sources[1]), "failed "}}));
    // No document got an id, so both id entries are empty.
    EXPECT_EQ(shownIds, std::vector<std::string>({"", ""})) << "nothing was registered";
    // One box per document: a refused registration fails its own document and the run goes on to
    // the next one.
    ASSERT_EQ(boxes.Count(), 2u);
    for (const platform::MessageRequest& box : boxes.Shown()) {
        EXPECT_EQ(box.text, "ERROR: Registration refused");
        EXPECT_EQ(box.caption, "Publish");
    }
    EXPECT_FALSE(Exists(OutputOf(sources[0])));
    // The refused reissue leaves the earlier output byte for byte as it was.
    EXPECT_EQ(ReadFile(OutputOf(sources[1])), "an earlier document");
    // The only files are the two sources and the untouched earlier output. No partial or temporary
    // output is left behind.
    EXPECT_EQ(FolderNames(), std::vector<std::string>({"fresh.swf", "reissue.jxd", "reissue.swf"}));
}

TEST_F(PublishRegistrationTest, ADocumentTheServerKnowsIsBuiltAgainWithItsRegisteredKey)
{
    // The same setup runs twice: once the publisher agrees to update the known document, once they
    // decline.
    for (const MsgResult answer : {MsgResult::Yes, MsgResult::No}) {
        NextCase();
        StartServer();
        // Both documents get this identical content under different titles. It starts with the FWS
        // signature, which the Flash check accepts.
        const std::string content = "FWS\x0A the same film under two names";
        const std::string first = Document("first", content);
        const std::string second = Document("second", content);
        auto window = StartWithDocuments({first, second});
        // The queued answer goes to the "already published" question raised for the second
        // document.
        boxes.QueueAnswer(answer);
        Publish(*window, true);

        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Shown().front().text,
                  "second is already published. Would like to update the existing product ? ");
        const std::vector<testsupport::RefDocument> documents = server->Documents();
        // Either way the server holds a single document. An update replaces it and does not add a
        // second one.
        ASSERT_EQ(documents.size(), 1u);
        const Published published = Open(OutputOf(first), documents.front().key);
        EXPECT_EQ(published.content, content);
        if (answer == MsgResult::Yes) {
            EXPECT_EQ(shownRows.back().status, "succeeded");
            EXPECT_EQ(shownIds, std::vector<std::string>(2, std::to_string(documents.front().id)))
                << "the update keeps the registered id";
            EXPECT_EQ(documents.front().title, "second");
            // Yes keeps the first id and key, takes the second title, and counts one update.
            EXPECT_EQ(documents.front().updates, 1);
            EXPECT_EQ(Open(OutputOf(second), documents.front().key).content, content)
                << "opens with the key the server kept";
        } else {
            EXPECT_EQ(shownRows.back().status, "failed ");
            EXPECT_EQ(documents.front().title, "first");
            // No fails the second document and writes no output for it.
            EXPECT_FALSE(Exists(OutputOf(second)));
        }
        // The outputs are removed so the next pass finds no earlier document and asks no rename
        // question.
        std::filesystem::remove(OutputOf(first));
        std::filesystem::remove(OutputOf(second));
    }
}

TEST_F(PublishRegistrationTest, SettingsThatCannotBeBuiltFailTheirDocumentOnly)
{
    StartServer();
    // A splash image whose path fits the settings record (UTF-16) but not the
    // builder's field (UTF-8).
    std::string longName;
    // Each é is 2 bytes in UTF-8 but one unit in UTF-16, so these 110 characters take 220 bytes
    // against 110 units.
    for (int i = 0; i < 110; ++i)
        longName += "\xC3\xA9";  // é
    const std::string imageFolder = folder.File(longName);
    std::filesystem::create_directory(imageFolder);
    const std::string splash = imageFolder + "/" + std::string(40, 's') + ".png";
    WriteFile(splash, "\x89PNG splash");
    const std::vector<std::string> sources = Sources({"film", "next"});
    auto window = StartWithDocuments(sources);
    core::SetWideField(window->Parser().Document(0).splashImagePath, platform::Utf8ToUtf16(splash));
    // Single Publish on row 0, so the run continues by selecting the next row instead of showing
    // the status.
    Publish(*window);

    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.LastText().find("splash image path is too long"), std::string::npos) << boxes.LastText();
    // Row 0 is not the last row, so the status window is still pending and hidden, holding only
    // the failed row.
    StatusWindow* status = PendingStatusWindow();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(RowsOf(*status), std::vector<StatusRow>({{sources[0], OutputOf(sources[0]), "failed "}}));
    // The failure keeps the run going: the selection moves on to row 1 as after any single
    // Publish.
    EXPECT_EQ(SelectedRows(*window), std::vector<int>({1}));
    EXPECT_FALSE(Exists(OutputOf(sources[0])));
    // The document that could not be built was never registered.
    EXPECT_TRUE(server->Documents().empty());
}

}  // namespace
