// Access for the customers of one publication: the publication list comes
// from the real reference server.

#include "GuiTestSupport.h"

#include "RefServer.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <map>

namespace {

using guitest::Control;
using guitest::SelectedRows;

// Fixture for the publications list on the access page. Each test starts its own reference server
// with the three publications below and opens the main window on generated documents. The helpers
// read back the list, the ids the window keeps and the document's publications text.
class PublicationsTest : public guitest::GuiTest {
protected:
    // The ids 17, 23 and 5 are not in numeric order, so tests find rows through RowOf rather than
    // by position. The third publication has an empty description, which Rows shows as "5 Archive
    // / ".
    static testsupport::RefServer::Options ThreePublications()
    {
        testsupport::RefServer::Options options;
        options.publications = {{17, "Weekly Review", "Issues of 2026", ""},
                                {23, "Training Films", "Internal use", "c2VjcmV0IGtleSB0ZXh0"},
                                {5, "Archive", "", ""}};
        return options;
    }

    // The user picks an access choice.
    static void ChooseAccess(MainWindow& window, int choice)
    {
        auto* combo = Control<QComboBox>(window, "CmbDocAccess");
        // setCurrentIndex alone does not emit activated, the signal a user's pick raises, so it is
        // emitted by hand afterwards with the same index.
        combo->setCurrentIndex(choice);
        emit combo->activated(choice);
    }

    static QTreeWidget* List(MainWindow& window) { return Control<QTreeWidget>(window, "LvPublications"); }

    // The rows as "id name / description", with the ids the window keeps.
    static std::vector<std::string> Rows(MainWindow& window)
    {
        std::vector<std::string> rows;
        QTreeWidget* list = List(window);
        const std::vector<std::string>& ids = window.Server()->PublicationIds();
        // Row n is paired with the window's n-th kept id. A row beyond the kept ids shows "?", so
        // a count mismatch appears in the compared strings.
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            rows.push_back((static_cast<std::size_t>(row) < ids.size() ? ids[static_cast<std::size_t>(row)] : "?") +
                           " " + list->topLevelItem(row)->text(0).toStdString() + " / " +
                           list->topLevelItem(row)->text(1).toStdString());
        return rows;
    }

    static std::string PublicationsText(MainWindow& window, int document)
    {
        // The document's field is narrowed to std::string so tests can compare it with plain
        // strings.
        return core::NarrowField(window.Parser().Document(document).publicationsText);
    }

    // The publications text the rows give with one row marked.
    static std::string Expected(MainWindow& window, int markedRow)
    {
        std::string text;
        QTreeWidget* list = List(window);
        // Each row gives four CRLF-ended lines: name, description, id, then 1 if marked or 0 if
        // not. For example, with rows ordered 17, 23, 5 and markedRow 1, the text starts "Weekly
        // Review\r\nIssues of 2026\r\n17\r\n0\r\n" and the second block ends "23\r\n1\r\n".
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            text += list->topLevelItem(row)->text(0).toStdString() + "\r\n" +
                    list->topLevelItem(row)->text(1).toStdString() + "\r\n" +
                    window.Server()->PublicationIds()[static_cast<std::size_t>(row)] + "\r\n" +
                    (row == markedRow ? "1" : "0") + "\r\n";
        return text;
    }

    static int RowOf(MainWindow& window, const std::string& id)
    {
        const std::vector<std::string>& ids = window.Server()->PublicationIds();
        // An id the window does not keep gives ids.size(), one past the last row.
        return static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    }
};

TEST_F(PublicationsTest, PublicationChoiceFetchesTheListAndAnotherChoiceEmptiesIt)
{
    testsupport::RefServer server(ThreePublications());
    auto window = StartWithDocuments({Document("film")});
    // Access choice 2 fetches the list from the server.
    ChooseAccess(*window, 2);

    EXPECT_TRUE(List(*window)->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(*window, "ButtRefresh")->isEnabled());
    std::vector<std::string> rows = Rows(*window);
    // The served order is not fixed, so the rows are sorted before comparing. Sorting compares
    // strings, so "5 Archive" comes after "23 ...".
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, std::vector<std::string>({"17 Weekly Review / Issues of 2026", "23 Training Films / Internal use",
                                              "5 Archive / "}));
    // After a fetch the first row is selected and marked in the document's text, and no message
    // box is shown.
    EXPECT_EQ(SelectedRows(List(*window)), std::vector<int>({0}));
    EXPECT_EQ(window->Parser().Document(0).accessChoice, 2);
    EXPECT_EQ(PublicationsText(*window, 0), Expected(*window, 0));
    EXPECT_EQ(boxes.Count(), 0u);

    // Choice 0 disables the list and the refresh button, empties the rows and clears the
    // document's text.
    ChooseAccess(*window, 0);
    EXPECT_FALSE(List(*window)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*window, "ButtRefresh")->isEnabled());
    EXPECT_EQ(List(*window)->topLevelItemCount(), 0);
    EXPECT_EQ(window->Parser().Document(0).accessChoice, 0);
    EXPECT_EQ(PublicationsText(*window, 0), "");
}

TEST_F(PublicationsTest, ChosenPublicationIsMarkedInTheDocumentAndSaved)
{
    testsupport::RefServer server(ThreePublications());
    auto window = StartWithDocuments({Document("film")});
    ChooseAccess(*window, 2);
    // The row of id 23 is looked up, since the list order comes from the server.
    const int row = RowOf(*window, "23");
    List(*window)->setCurrentItem(List(*window)->topLevelItem(row));  // as a click does

    EXPECT_EQ(SelectedRows(List(*window)), std::vector<int>({row})) << "one publication at a time";
    EXPECT_EQ(PublicationsText(*window, 0), Expected(*window, row));
    // SelectedPublicationIds reads the marked entry's id back from the text, here "23" alone.
    EXPECT_EQ(core::SelectedPublicationIds(PublicationsText(*window, 0)), "23");
    // Saving stores the access choice and the marked publication's id under DocAccess and
    // DocPubID, the keys the loading test writes.
    window->SaveSettings();
    EXPECT_EQ(StoredValue("DocAccess"), "2");
    EXPECT_EQ(StoredValue("DocPubID"), "23");
}

TEST_F(PublicationsTest, LoadingMarksTheSavedPublication)
{
    testsupport::RefServer server(ThreePublications());
    struct Case {
        std::string publication;
        bool marked;
    };
    // "23" is a served publication and gets marked on load. "0" and "999" match no served id, so
    // nothing is marked and the template's publications text stays empty.
    const Case cases[] = {{"23", true}, {"0", false}, {"999", false}};
    for (const Case& c : cases) {
        // Each case writes its settings first and then starts a new window, so every case loads
        // from scratch.
        WriteSettings({"DocAccess=2", "DocPubID=" + c.publication});
        auto window = StartWithDocuments({Document("film")});
        EXPECT_EQ(Control<QComboBox>(*window, "CmbDocAccess")->currentIndex(), 2) << c.publication;
        // The saved choice must reach the parser's template record as well as the combo box.
        EXPECT_EQ(window->Parser().TemplateRecord().accessChoice, 2);
        const std::string text = core::NarrowField(window->Parser().TemplateRecord().publicationsText);
        EXPECT_EQ(core::SelectedPublicationIds(text), c.marked ? c.publication : "") << c.publication;
        if (!c.marked) {
            EXPECT_EQ(text, "") << c.publication;
            continue;
        }
        // The first document shows the list of its record with the saved one selected.
        const int row = RowOf(*window, c.publication);
        EXPECT_EQ(List(*window)->topLevelItemCount(), 3);
        EXPECT_EQ(SelectedRows(List(*window)), std::vector<int>({row}));
        EXPECT_EQ(PublicationsText(*window, 0), text);
    }
}

TEST_F(PublicationsTest, RefreshFetchesAgainAndAClickBesideTheRowsSelectsTheFirst)
{
    testsupport::RefServer server(ThreePublications());
    auto window = StartWithDocuments({Document("film")});
    ChooseAccess(*window, 2);
    // Row 2 is selected first, so the refresh's reset of the selection to row 0 can be seen.
    List(*window)->setCurrentItem(List(*window)->topLevelItem(2));

    auto* refresh = Control<QPushButton>(*window, "ButtRefresh");
    refresh->click();
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(List(*window)->topLevelItemCount(), 3);
    EXPECT_EQ(SelectedRows(List(*window)), std::vector<int>({0}));
    EXPECT_EQ(PublicationsText(*window, 0), Expected(*window, 0));
    std::size_t fetches = 0;
    // Counts every occurrence of the request path in the server log: one from choosing the access,
    // one from the refresh.
    for (std::size_t at = server.Log().find("/GetGroups2"); at != std::string::npos;
         at = server.Log().find("/GetGroups2", at + 1))
        ++fetches;
    EXPECT_EQ(fetches, 2u);

    List(*window)->clearSelection();
    QWidget* viewport = List(*window)->viewport();
    // The click lands 4 pixels above the viewport's bottom edge, below the three rows and on no
    // item. Row 0 must still end up selected.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(viewport->width() / 2, viewport->height() - 4));
    EXPECT_EQ(SelectedRows(List(*window)), std::vector<int>({0}));
}

TEST_F(PublicationsTest, EachDocumentShowsItsOwnPublications)
{
    testsupport::RefServer server(ThreePublications());
    auto window = StartWithDocuments({Document("a"), Document("b")});
    ChooseAccess(*window, 2);
    const int row = RowOf(*window, "5");
    List(*window)->setCurrentItem(List(*window)->topLevelItem(row));
    // The ids are copied rather than referenced, so the later comparison shows whether switching
    // documents changed them.
    const std::vector<std::string> ids = window->Server()->PublicationIds();

    auto* files = Control<QTreeWidget>(*window, "LvPDFFiles");
    files->clearSelection();
    // Selecting the second document switches the page to its record, whose access choice is 0. The
    // list is therefore disabled and empty.
    files->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(Control<QComboBox>(*window, "CmbDocAccess")->currentIndex(), 0);
    EXPECT_FALSE(List(*window)->isEnabled());
    EXPECT_EQ(List(*window)->topLevelItemCount(), 0);

    files->clearSelection();
    // Back on the first document, choice 2 and the marked id 5 return, with the kept ids
    // unchanged.
    files->topLevelItem(0)->setSelected(true);
    EXPECT_EQ(Control<QComboBox>(*window, "CmbDocAccess")->currentIndex(), 2);
    EXPECT_TRUE(List(*window)->isEnabled());
    EXPECT_EQ(SelectedRows(List(*window)), std::vector<int>({row}));
    EXPECT_EQ(window->Server()->PublicationIds(), ids);
    EXPECT_EQ(core::SelectedPublicationIds(PublicationsText(*window, 0)), "5");
    // The mark went only to the first document; the second document's text stays empty.
    EXPECT_EQ(PublicationsText(*window, 1), "");
}

TEST_F(PublicationsTest, ServerFailureIsReportedAndTheListStaysEmpty)
{
    testsupport::RefServer::Options options = ThreePublications();
    // The server answers the publications request with a failure status.
    options.answers = {"/GetGroups2=500"};
    testsupport::RefServer server(options);
    auto window = StartWithDocuments({Document("film")});
    ChooseAccess(*window, 2);
    // The transport tells its own reason first, then the request its failure.
    ASSERT_GE(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Shown().back().caption, "Server error");
    // rfind with position 0 returns 0 only when the text starts with this line.
    EXPECT_EQ(boxes.Shown().back().text.rfind("Failed to get publications.\n", 0), 0u);
    EXPECT_EQ(List(*window)->topLevelItemCount(), 0);
    // The choice is kept even though the fetch failed; only the list and the text stay empty.
    EXPECT_EQ(window->Parser().Document(0).accessChoice, 2);
    EXPECT_EQ(PublicationsText(*window, 0), "");
}

}  // namespace
