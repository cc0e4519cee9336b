#pragma once
// What the publish run tests share: the main window with listed sources
// against a real reference server, the conflict and status windows answered
// from a script as they come up, and the published documents read back.

#include "GuiTestSupport.h"
#include "RefServer.h"

#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace publishtest {

// One answer to the conflict window.
struct RenameAnswer {
    int result;               // ConflictWindow::ResultOk, ResultCancel or ResultAll
    std::string newName = {};  // typed into "Rename to:"; empty: left as it was
};

// What the conflict window asked.
struct RenameQuestion {
    std::string existing;
    bool overwriteAllOffered = false;
};

// A row of the status window.
struct StatusRow {
    std::string source;
    std::string destination;
    std::string status;
    bool operator==(const StatusRow&) const = default;
};
void PrintTo(const StatusRow& row, std::ostream* out);

// A published document read back.
struct Published {
    std::string rightsSummary;  // the plain-text header
    std::string content;        // deciphered with the key the server registered
};

// The output a source gets: beside it, with ".jxd".
std::string OutputOf(const std::string& source);
// The title a listed source gets: its name without the extension.
std::string TitleOf(const std::string& source);
// Opens a published document with the key the server registered for it (its
// Base64 text); fails the test when it does not open.
Published Open(const std::string& path, const std::string& keyText);

void SelectRow(MainWindow& window, int row);
using guitest::SelectedRows;
// Clicks "Publish" or "Publish All"; returns once the run is over.
void Publish(MainWindow& window, bool all = false);

// The status window while it collects rows; null when there is none.
StatusWindow* PendingStatusWindow();
std::vector<StatusRow> RowsOf(StatusWindow& window);

class PublishTest : public guitest::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The reference server, with an account and these publications.
    void StartServer(testsupport::RefServer::Options options = {});

    // Sources with content of their own, "<name>.swf" in the test's folder.
    std::vector<std::string> Sources(const std::vector<std::string>& names);
    // Between the cases of a table whose runs end the program: a fresh
    // start, as for a test of its own (the folder and the server stay).
    void NextCase();

    // The server's record of the one document registered with this title;
    // fails the test when there is not exactly one.
    testsupport::RefDocument Registered(const std::string& title) const;
    // The names in the test's folder, sorted.
    std::vector<std::string> FolderNames() const;

    std::unique_ptr<testsupport::RefServer> server;
    // Answers for the conflict window, in order, and what it asked.
    std::deque<RenameAnswer> renameAnswers;
    std::vector<RenameQuestion> renameQuestions;
    // The rows of the status window when a run showed it.
    std::vector<StatusRow> shownRows;
    std::vector<std::string> shownIds;  // the status window's document id column, row by row
    bool statusShown = false;
    // The values the per-document and the overall bar took.
    std::vector<int> documentBarValues;
    std::vector<int> overallBarValues;

private:
    QObject* m_script = nullptr;
};

}  // namespace publishtest
