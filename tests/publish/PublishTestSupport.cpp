/*
 * Scripts the modal windows of a publish run and reads back its results for the PublishTest
 * fixture. A WindowScript object is created in SetUp and deleted in TearDown. While it lives it
 * filters Show events across the whole application: it answers each conflict window from the
 * fixture's queue of answers, records and closes each status window, and records every value the
 * two progress bars take, all into fixture members it holds by reference. NextCase chains
 * TearDown, a reset of what was recorded, and SetUp. Open reads a published file's plain header
 * straight from its bytes, and reads its content through the reader library with the registered
 * key.
 */
#include "PublishTestSupport.h"

#include "common/Base64.h"
#include "KVQwBlocks.h"
#include "gui/publish/ProgressWindow.h"
#include "gui/publish/ConflictWindow.h"
#include "gui/widgets/PublishButton.h"
#include "platform/Paths.h"
#include "platform/UnnamedFile.h"
#include "core/upgrade/ReaderLibrary.h"

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace publishtest {
namespace {

// Answers the conflict and status windows once their modal run has begun,
// and follows the bars of every progress window from its first showing.
class WindowScript : public QObject {
public:
    // Every member is a reference to a PublishTest field, so the fixture must outlive this object;
    // TearDown deletes it before the fixture's own teardown goes on.
    WindowScript(std::deque<RenameAnswer>& answers, std::vector<RenameQuestion>& questions,
                 std::vector<StatusRow>& shownRows, std::vector<std::string>& shownIds, bool& statusShown,
                 std::vector<int>& barValues, std::vector<int>& overallValues)
        : QObject(QCoreApplication::instance()),
          m_answers(answers),
          m_questions(questions),
          m_shownRows(shownRows),
          m_shownIds(shownIds),
          m_statusShown(statusShown),
          m_barValues(barValues),
          m_overallValues(overallValues)
    {
        // A filter on the application instance sees the events of every object, so windows created
        // later in a run are caught without being known beforehand.
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    // Only Show matters here, and false is returned every time, so each event still reaches the
    // window itself and the script only watches.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        // The answer is posted with a zero timeout because Show arrives before the window's modal
        // loop runs; the queued call then runs inside that loop, where done() or the button click
        // ends it. With the window as context, the call is dropped if the window is gone first.
        if (auto* rename = qobject_cast<ConflictWindow*>(watched))
            QTimer::singleShot(0, rename, [this, rename] { Answer(*rename); });
        else if (auto* status = qobject_cast<StatusWindow*>(watched))
            QTimer::singleShot(0, status, [this, status] { Close(*status); });
        else if (auto* progress = qobject_cast<ProgressWindow*>(watched)) {
            // These connections use the script as context, so deleting it in TearDown also ends
            // the recording of bar values.
            connect(progress->ProgressBar1(), &QProgressBar::valueChanged, this,
                    [this](int value) { m_barValues.push_back(value); });
            connect(progress->ProgressBar2(), &QProgressBar::valueChanged, this,
                    [this](int value) { m_overallValues.push_back(value); });
        }
        return false;
    }

private:
    // The question is recorded before any answer is taken, so renameQuestions holds every showing
    // even when the queue has run dry.
    void Answer(ConflictWindow& dialog)
    {
        m_questions.push_back({dialog.EditExisting()->text().toStdString(), dialog.ButtOverwriteAll()->isVisible()});
        // With no answer left, the test fails and the window is rejected, so the run cannot wait
        // forever on a window nobody answers.
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected question about " << m_questions.back().existing;
            dialog.reject();
            return;
        }
        const RenameAnswer answer = m_answers.front();
        m_answers.pop_front();
        // An empty newName leaves whatever the window itself put in "Rename to:".
        if (!answer.newName.empty())
            dialog.EditNew()->setText(QString::fromStdString(answer.newName));
        // done() ends the modal loop with the scripted result code, for example
        // ConflictWindow::ResultAll.
        dialog.done(answer.result);
    }

    void Close(StatusWindow& window)
    {
        // Rows and ids are replaced, not appended, so when a run shows the status window twice
        // only the last showing is kept.
        m_statusShown = true;
        m_shownRows = RowsOf(window);
        m_shownIds.clear();
        for (int row = 0; row < window.LVStat()->topLevelItemCount(); ++row)
            m_shownIds.push_back(
                window.LVStat()->topLevelItem(row)->text(StatusWindow::ColumnDocumentId).toStdString());
        // Clicking Button1 ends the status window's modal loop so the run can go on.
        window.findChild<QPushButton*>("Button1")->click();
    }

    std::deque<RenameAnswer>& m_answers;
    std::vector<RenameQuestion>& m_questions;
    std::vector<StatusRow>& m_shownRows;
    std::vector<std::string>& m_shownIds;
    bool& m_statusShown;
    std::vector<int>& m_barValues;
    std::vector<int>& m_overallValues;
};

QTreeWidget* FileList(MainWindow& window)
{
    return guitest::Control<QTreeWidget>(window, "LvPDFFiles");
}

}  // namespace

// Cuts at the last '.', so "/t/film.swf" gives "/t/film.jxd"; with no '.' at all, rfind gives npos
// and ".jxd" is appended to the whole string.
std::string OutputOf(const std::string& source)
{
    return source.substr(0, source.rfind('.')) + ".jxd";
}

void PrintTo(const StatusRow& row, std::ostream* out)
{
    *out << "{" << row.source << " | " << row.destination << " | " << row.status << "}";
}

// stem drops only the last extension, so "/t/a.b.swf" gives "a.b".
std::string TitleOf(const std::string& source)
{
    return std::filesystem::path(source).stem().string();
}

Published Open(const std::string& path, const std::string& keyText)
{
    Published out;
    const std::string bytes = testsupport::ReadFile(path);
    // Length of the format name, the name, the marker, the format version,
    // the length of the plain-text header, the header.
    std::uint32_t nameLength = 0;
    std::uint32_t summaryLength = 0;
    if (bytes.size() >= 4)
        std::memcpy(&nameLength, bytes.data(), 4);
    // The header's length sits in the four bytes just before the header, at 13 + nameLength. For
    // example, nameLength 6 reads the length from bytes 19 to 22 and the header from byte 23;
    // memcpy reads both lengths in the machine's byte order.
    const std::size_t summaryAt = 17 + std::size_t{nameLength};
    // A file shorter than summaryAt leaves rightsSummary empty, and substr clamps a header length
    // that runs past the end.
    if (bytes.size() >= summaryAt) {
        std::memcpy(&summaryLength, bytes.data() + summaryAt - 4, 4);
        out.rightsSummary = bytes.substr(summaryAt, summaryLength);
    }

    std::string key;
    // EXPECT rather than ASSERT: a bad key is reported but the open still goes on. KeyBuffer
    // starts zeroed and at most 16 bytes are copied in, so a shorter key leaves zero bytes after
    // it.
    EXPECT_TRUE(common::Base64Decode(keyText, key) && key.size() == 16) << "key text " << keyText;
    core::KeyBuffer keyBuffer{};
    std::memcpy(keyBuffer.keyText, key.data(), std::min<std::size_t>(key.size(), 16));
    upgrade::ReaderLibrary reader;
    EXPECT_TRUE(reader.LoadReaderLibrary(nullptr));
    EXPECT_TRUE(reader.LoadDocumentInfo(path)) << path;
    // The deciphered content goes to an unnamed temporary file through its descriptor and is read
    // back through ProcPath.
    platform::UnnamedFile content;
    EXPECT_TRUE(content.Create(platform::TempFolder()));
    // On failure, the header read above is returned with empty content.
    if (!reader.LoadDocument(path, keyBuffer, content.Fd())) {
        ADD_FAILURE() << path << " does not open with its registered key";
        return out;
    }
    reader.FreeBuffers();
    out.content = testsupport::ReadFile(content.ProcPath());
    return out;
}

void SelectRow(MainWindow& window, int row)
{
    // A row out of range gives a null item, which clears the current item.
    FileList(window)->setCurrentItem(FileList(window)->topLevelItem(row));
}

void Publish(MainWindow& window, bool all)
{
    // The click runs the publish, and ProcessEvents then handles whatever the run left queued.
    guitest::Control<PublishButton>(window, all ? "ButtOKAll" : "ButtOK")->click();
    guitest::ProcessEvents();
}

// Returns the first StatusWindow among the top-level widgets, or null.
StatusWindow* PendingStatusWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* status = qobject_cast<StatusWindow*>(widget))
            return status;
    return nullptr;
}

std::vector<StatusRow> RowsOf(StatusWindow& window)
{
    std::vector<StatusRow> rows;
    QTreeWidget* list = window.LVStat();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list->topLevelItem(row);
        rows.push_back({item->text(StatusWindow::ColumnSource).toStdString(),
                        item->text(StatusWindow::ColumnDestination).toStdString(),
                        item->text(StatusWindow::ColumnStatus).toStdString()});
    }
    return rows;
}

void PublishTest::SetUp()
{
    // The base SetUp runs first because WindowScript takes the application instance as its parent.
    GuiTest::SetUp();
    m_script = new WindowScript(renameAnswers, renameQuestions, shownRows, shownIds, statusShown, documentBarValues,
                                overallBarValues);
}

void PublishTest::TearDown()
{
    // The filter goes away before the leftover check; any answer still queued means a conflict the
    // test expected never came.
    delete m_script;
    EXPECT_TRUE(renameAnswers.empty()) << "answers left for questions that never came";
    GuiTest::TearDown();
}

void PublishTest::NextCase()
{
    // renameAnswers is not cleared here: TearDown has already failed the test for any answer left
    // over.
    TearDown();
    renameQuestions.clear();
    shownRows.clear();
    shownIds.clear();
    statusShown = false;
    documentBarValues.clear();
    overallBarValues.clear();
    boxes.Clear();
    SetUp();
}

void PublishTest::StartServer(testsupport::RefServer::Options options)
{
    // Replaces a server that is already running, and the reset destroys the old one.
    server = std::make_unique<testsupport::RefServer>(std::move(options));
}

std::vector<std::string> PublishTest::Sources(const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(Document(name, "FWS\x0A the film " + name + " " + std::string(3000, 'x')));
    return paths;
}

testsupport::RefDocument PublishTest::Registered(const std::string& title) const
{
    std::vector<testsupport::RefDocument> found;
    // StartServer must have run first, because server is dereferenced here.
    for (const testsupport::RefDocument& document : server->Documents())
        if (document.title == title)
            found.push_back(document);
    EXPECT_EQ(found.size(), 1u) << "documents titled " << title;
    // With several matches the first is returned; with none, a default record.
    return found.empty() ? testsupport::RefDocument{} : found.front();
}

std::vector<std::string> PublishTest::FolderNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator gives the entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace publishtest
