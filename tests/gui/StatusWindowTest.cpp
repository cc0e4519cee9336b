// The status window's document id column and "Show in folder", with a session
// bus of the test's own: a recording file manager that the bus starts on
// demand, or none at all.

#include "GuiTestSupport.h"
#include "ChildProcess.h"
#include "gui/publish/StatusWindow.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A session bus for one test, its address in DBUS_SESSION_BUS_ADDRESS while
// it lives. With a file manager, the bus starts the recorder when a client
// asks for org.freedesktop.FileManager1; its calls land in RecordFile().
class SessionBus {
public:
    // The service's Exec writes the shell's pid and then execs the recorder, which keeps that pid,
    // so recorder.pid names the recorder itself.
    SessionBus(const testsupport::TempDir& folder, bool withFileManager) : m_folder(folder)
    {
        std::string services;
        if (withFileManager) {
            std::filesystem::create_directory(folder.File("services"));
            WriteFile(folder.File("services/org.freedesktop.FileManager1.service"),
                      "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/sh -c 'echo $$ > " +
                          folder.File("recorder.pid") + "; exec " + JXD_FILE_MANAGER_RECORDER + " " + RecordFile() +
                          "'\n");
            services = "<servicedir>" + folder.File("services") + "</servicedir>";
        }
        // The bus listens on a socket in the folder and allows any send, name ownership and
        // eavesdropping; the service folder is added only when a file manager is wanted.
        WriteFile(folder.File("bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      folder.File("bus") + "</listen>" + services +
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // --print-address=1 prints the bus address on stdout; the first line, waited for up to
        // 10000 ms, is used as the session address for as long as the object lives.
        m_daemon = std::make_unique<testsupport::ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + folder.File("bus.conf"), "--nofork", "--print-address=1"});
        const std::optional<std::string> address = m_daemon->ReadLine(10000);
        if (!address)
            throw std::runtime_error("dbus-daemon gave no address");
        // The variable is held in an optional so it is set only once the address is known.
        m_address.emplace("DBUS_SESSION_BUS_ADDRESS", *address);
    }

    ~SessionBus()
    {
        // The recorder the bus started would outlive it.
        const std::string pid = ReadFile(m_folder.File("recorder.pid"));
        if (!pid.empty())
            ::kill(std::stoi(pid), SIGTERM);
        m_daemon->Stop();
    }

    std::string RecordFile() const { return m_folder.File("shown.txt"); }

    // The calls recorded so far, waiting up to ten seconds for the first.
    std::vector<std::string> Calls() const
    {
        // Polls every 50 ms for up to 10000 ms; each recorded line is one call, and the result can
        // still be empty.
        for (int waited = 0; waited < 10000 && ReadFile(RecordFile()).empty(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::string> calls;
        std::ifstream in(RecordFile());
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

private:
    // Held by reference, so the folder must outlive the bus; the fixture's busFolder does.
    const testsupport::TempDir& m_folder;
    std::unique_ptr<testsupport::ChildProcess> m_daemon;
    std::optional<testsupport::ScopedVariable> m_address;
};

class StatusWindowTest : public guitest::GuiTest {
protected:
    // setCurrentItem makes the row current, which here also selects it.
    static void Select(StatusWindow& window, int row)
    {
        window.LVStat()->setCurrentItem(window.LVStat()->topLevelItem(row));
    }

    // Gives a file URL, fully percent-encoded, to compare with what the recorder writes.
    static std::string Address(const std::string& path)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
    }

    testsupport::TempDir busFolder;
};

TEST_F(StatusWindowTest, TheDocumentIdStandsBesideTheOutcomeAndTheReasonKeepsTheRest)
{
    StatusWindow window;
    // A given id is shown as its number; an omitted id and an id of 0 both leave the cell empty.
    window.AddRow("/docs/a.swf", "/docs/a.jxd", "succeeded", QString(), 1042);
    window.AddRow("/docs/b.swf", "/docs/b.jxd", "failed - Output file is in use.");
    window.AddRow("/docs/c.swf", QString(), "failed - Skipped", QString(), 0);
    QTreeWidget* list = window.LVStat();
    EXPECT_EQ(list->headerItem()->text(StatusWindow::ColumnDocumentId), "ID");
    EXPECT_TRUE(list->headerItem()->toolTip(StatusWindow::ColumnDocumentId).startsWith("Document ID"));
    EXPECT_EQ(list->topLevelItem(0)->text(StatusWindow::ColumnDocumentId), "1042");
    EXPECT_EQ(list->topLevelItem(1)->text(StatusWindow::ColumnDocumentId), "") << "the server gave none";
    EXPECT_EQ(list->topLevelItem(2)->text(StatusWindow::ColumnDocumentId), "");
    EXPECT_EQ(list->topLevelItem(0)->text(StatusWindow::ColumnReason), "");
    EXPECT_EQ(list->topLevelItem(1)->text(StatusWindow::ColumnReason), "Output file is in use.");
    EXPECT_TRUE(list->topLevelItem(0)->textAlignment(StatusWindow::ColumnDocumentId) & Qt::AlignRight);

    const QHeaderView* header = list->header();
    // By visual index, the ID column sits right after Status, and Reason comes last and stretches.
    EXPECT_EQ(header->visualIndex(StatusWindow::ColumnStatus) + 1, header->visualIndex(StatusWindow::ColumnDocumentId));
    EXPECT_EQ(header->visualIndex(StatusWindow::ColumnReason), header->count() - 1) << "the reason comes last";
    EXPECT_TRUE(header->stretchLastSection());
}

TEST_F(StatusWindowTest, ShowInFolderSelectsTheDocumentInTheFileManager)
{
    const SessionBus bus(busFolder, true);
    const std::string document = Document("Product Demo.jxd", "document");
    const std::string failedSource = Document("Trailer #2.swf");
    StatusWindow window;
    window.AddRow("/docs/a.swf", QString::fromStdString(document), "succeeded", QString(), 7);
    window.AddRow(QString::fromStdString(failedSource), QString::fromStdString(folder.File("Trailer #2.jxd")),
                  "failed - Output file is in use.");
    window.show();
    QPushButton* button = guitest::Control<QPushButton>(window, "ButtShowInFolder");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "nothing is selected";
    // Calling the click handler directly with no selection records nothing.
    window.ButtShowInFolderClick();
    EXPECT_TRUE(ReadFile(bus.RecordFile()).empty());

    Select(window, 0);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    // Each line is the encoded address followed by a tab; Calls waits for the first one.
    EXPECT_EQ(bus.Calls(), std::vector<std::string>({Address(document) + "\t"}));

    // A row without its document shows its source.
    Select(window, 1);
    button->click();
    EXPECT_EQ(bus.Calls(), std::vector<std::string>({Address(document) + "\t", Address(failedSource) + "\t"}));
    // "#" is encoded as %23 and the space as %20, so the address is not cut at the "#".
    EXPECT_NE(Address(failedSource).find("Trailer%20%232.swf"), std::string::npos) << "a whole, encoded address";
    EXPECT_TRUE(opened.empty()) << "the file manager answered; no folder was opened";
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(StatusWindowTest, WithoutAFileManagerTheFolderIsOpened)
{
    // A bus where no file manager answers, and no bus at all.
    for (const bool withBus : {true, false}) {
        // Without a bus, the address points to a socket path where nothing listens.
        SCOPED_TRACE(withBus ? "a bus without a file manager" : "no bus");
        std::optional<SessionBus> bus;
        std::optional<testsupport::ScopedVariable> noBus;
        if (withBus)
            bus.emplace(busFolder, false);
        else
            noBus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busFolder.File("no-bus-here"));
        opened.clear();
        const std::string document = Document("film.jxd", "document");
        StatusWindow window;
        window.AddRow("/docs/film.swf", QString::fromStdString(document), "succeeded", QString(), 3);
        Select(window, 0);
        guitest::Control<QPushButton>(window, "ButtShowInFolder")->click();
        ASSERT_EQ(opened.size(), 1u);
        // The fallback opens the document's folder, with that same folder as the working folder,
        // and shows no box.
        EXPECT_EQ(opened[0], std::make_pair(folder.Path(), folder.Path()));
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

}  // namespace
