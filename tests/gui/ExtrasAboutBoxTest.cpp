// The about box on the offscreen platform: its texts, links, system
// information, the close refusal and the update check in both of its modes.

#include "gui/update/AboutWindow.h"

#include "ExtrasTestSupport.h"
#include "GuiTestSupport.h"
#include "RefServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include "platform/Application.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/qt/QtPlatform.h"
#include "core/server/ServerConfig.h"

#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using platform::MsgResult;
using extrastest::OnNextModal;
using guitest::Control;
using update::AboutWindow;

// The closing message of a check that finds this program's own version on the server.
constexpr const char* kCurrentVersion =
    "Update check complete.  You are on the current version - no update is required.";

QString LabelText(QWidget* window, const char* name)
{
    return Control<QLabel>(*window, name)->text();
}

// A run of the notice's text that shares one character format: its colour, whether it is bold, and
// its link target.
struct Piece {
    QString text;
    QColor colour;
    bool bold;
    QString link;
};

// The notice as pieces of one format each.
std::vector<Piece> NoticePieces(QWidget* box)
{
    std::vector<Piece> pieces;
    const QTextDocument* document = Control<QTextBrowser>(*box, "RichEdit1")->document();
    for (QTextBlock block = document->begin(); block != document->end(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // A fragment changes wherever the format changes, so a coloured word or a link becomes
            // a piece of its own.
            const QTextCharFormat format = it.fragment().charFormat();
            // Only a weight of exactly QFont::Bold counts as bold.
            pieces.push_back({it.fragment().text(), format.foreground().color(), format.fontWeight() == QFont::Bold,
                              format.anchorHref()});
        }
    }
    return pieces;
}

// Boxes that answer only once the test opens the gate; a worker showing one
// waits there.
struct GatedBoxes : platform::ScriptedMessageBoxes {
    // Atomic because the worker thread reads it inside Show while the test thread sets it.
    std::atomic<bool> open{false};
    platform::MsgResult Show(const platform::MessageRequest& request) override
    {
        // Blocks the caller until the test opens the gate, then answers as the scripted boxes
        // would.
        updatetest::WaitFor([this] { return open.load(); });
        return ScriptedMessageBoxes::Show(request);
    }
};

class AboutBoxTest : public updatetest::UpdateFixture {
protected:
    void SetUp() override
    {
        guitest::App();
        // Waiting for the check lets the box handle what the check asks of it.
        platform::SetMessagePump(&platform::ProcessQtEvents);
        UpdateFixture::SetUp();
        // A saved account whose publisher identity fills the notice. The "[AT]" in it must come
        // back as "@".
        server::AccountRecord account;
        account.userName = "ann";
        account.password = "0123456789ABCDEF0123456789ABCDEF";
        account.serverAddress = "https://127.0.0.1:1";
        account.publisherIdentity = "Ann[AT]example.org Books, www.ann.example ID42";
        // If the account cannot be saved, setup stops, because every notice check depends on it.
        ASSERT_TRUE(server::SaveAccount(account));
    }

    void TearDown() override
    {
        UpdateFixture::TearDown();
        // The message pump is reset after the base teardown, the reverse of the order used in
        // setup.
        platform::SetMessagePump({});
    }

    // Serves the update information that names this program's own version.
    void ServeCurrentVersion()
    {
        // An HTTPS reference server that serves files from the fixture's static folder.
        m_server = std::make_unique<testsupport::RefServer>(
            testsupport::RefServer::Options{.https = true, .staticFolder = m_static.Path()});
        WriteStatic("sealwright/Update.inf", "[" + platform::ProgramFileName() + "]\nVers=1.1.4.424\n");
        UseUpdateAddress(m_server->Address() + "/sealwright/Update.inf");
    }

    // Kept for the whole test so the served update file stays reachable.
    std::unique_ptr<testsupport::RefServer> m_server;
};

TEST_F(AboutBoxTest, ShowsTitleVersionAndTheLegalNotice)
{
    AboutWindow box(nullptr);
    EXPECT_EQ(box.windowTitle(), "About Orvanta Reelward Writer");
    // A box made directly keeps its design text. Only ButtAboutClick puts the real version in, as
    // a later test shows.
    EXPECT_EQ(LabelText(&box, "LblVersion"), "version xxx");
    EXPECT_EQ(LabelText(&box, "Label2"), "Email contacts :");
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(box, "ButtManual")->text()), "Product manual...");
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(box, "ButtUpdate")->text()), "Check for updates...");
    EXPECT_EQ(guitest::Shown(Control<QPushButton>(box, "Button2")->text()), "System Info...");
    EXPECT_TRUE(Control<QPushButton>(box, "ButtOK")->isDefault());
    // Equal minimum and maximum sizes mean the box cannot be resized.
    EXPECT_EQ(box.minimumSize(), box.maximumSize()) << "fixed size";

    const std::vector<Piece> pieces = NoticePieces(&box);
    ASSERT_GE(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].text, "Warning:");
    // Hue 0 at full saturation means pure red, whatever its lightness.
    EXPECT_EQ(pieces[0].colour.hslHue(), 0) << "red, as dark as the white background needs";
    EXPECT_EQ(pieces[0].colour.hslSaturation(), 255);
    EXPECT_TRUE(pieces[0].bold);
    EXPECT_TRUE(pieces[1].text.contains("protected")) << pieces[1].text.toStdString();
    EXPECT_EQ(pieces[1].colour, QColor(Qt::black));
    EXPECT_FALSE(pieces[1].bold);

    QString publisher;
    QString link;
    for (const Piece& piece : pieces) {
        // Link detection can split the licensee into several green fragments, so their texts are
        // joined before comparing.
        if (piece.colour == QColor(0, 128, 0))
            publisher += piece.text;
        if (!piece.link.isEmpty())
            link = piece.link;
    }
    // "[AT]" becomes "@" whatever the case of its letters.
    EXPECT_EQ(publisher, "Ann@example.org Books, www.ann.example ID42") << "[AT] in capitals is turned back too";
    EXPECT_EQ(link, "http://www.ann.example") << "links in the notice are detected";
}

// On a dark scheme, and when the scheme changes while the box is open, the
// notice reads: the legal text in the scheme's text colour, "Warning:" in red
// and the licensee in green, each light enough for the background.
TEST_F(AboutBoxTest, NoticeReadsOnADarkScheme)
{
    // Checks every visible piece against the browser's base colour at a ratio of at least 4.5, the
    // WCAG minimum for normal text. It also checks that the first piece is red and that the
    // licensee is green.
    const auto expectReadable = [](AboutWindow& box) {
        const QColor base = Control<QTextBrowser>(box, "RichEdit1")->palette().color(QPalette::Base);
        const std::vector<Piece> pieces = NoticePieces(&box);
        ASSERT_GE(pieces.size(), 3u);
        QString licensee;
        for (const Piece& piece : pieces) {
            // Whitespace-only pieces are skipped, since no one sees their colour.
            if (piece.text.trimmed().isEmpty())
                continue;
            EXPECT_GE(guitest::Contrast(piece.colour, base), 4.5)
                << piece.text.toStdString() << " in " << piece.colour.name().toStdString() << " on "
                << base.name().toStdString();
            // The licensee is found by its hue of 120 rather than by QColor(0, 128, 0), because
            // its lightness changes with the scheme.
            if (piece.colour.hslHue() == 120)
                licensee += piece.text;
        }
        EXPECT_EQ(pieces[0].colour.hslHue(), 0) << "Warning: in red";
        EXPECT_EQ(licensee, "Ann@example.org Books, www.ann.example ID42") << "the licensee in green";
    };
    {
        // The box is made while the dark palette is active.
        const guitest::ScopedPalette dark(guitest::DarkPalette());
        AboutWindow box(nullptr);
        SCOPED_TRACE("made on the dark scheme");
        expectReadable(box);
    }
    // This box is made on the light scheme and shown. The palette then changes under it, and the
    // ScopedPalette's end brings the light scheme back.
    AboutWindow box(nullptr);
    box.show();
    {
        const guitest::ScopedPalette dark(guitest::DarkPalette());
        SCOPED_TRACE("the scheme turned dark");
        expectReadable(box);
    }
    SCOPED_TRACE("back to the light scheme");
    expectReadable(box);
}

TEST_F(AboutBoxTest, VersionLabelComesFromTheVersionBlock)
{
    EXPECT_EQ(update::VersionLabelText(platform::ProgramPath()), "Version 1.1.4") << "the build number is not shown";
    testsupport::WriteFile(m_work.File("plain"), "no version block");
    // Both a file with no version block and a missing file give an empty label, not an error.
    EXPECT_EQ(update::VersionLabelText(m_work.File("plain")), "");
    EXPECT_EQ(update::VersionLabelText(m_work.File("absent")), "");

    QString shown;
    // Runs when the next AboutWindow goes modal. It reads the label and clicks OK, which lets
    // ButtAboutClick return.
    OnNextModal<AboutWindow>([&](AboutWindow* box) {
        shown = LabelText(box, "LblVersion");
        QTest::mouseClick(Control<QPushButton>(*box, "ButtOK"), Qt::LeftButton);
    });
    update::ButtAboutClick(*m_updater, nullptr, update::AboutOrigin::MainWindowButton);
    EXPECT_EQ(shown, "Version 1.1.4");
    // Closing the box with OK starts no update check.
    EXPECT_FALSE(m_updater->CheckRunning()) << "OK starts no check";
}

TEST_F(AboutBoxTest, LinksOpenTheirTargetsAndChangeColourUnderThePointer)
{
    std::vector<std::pair<std::string, std::string>> opened;  // target, working folder
    // Records each target and working folder instead of opening anything.
    platform::SetShellOpener([&](const std::string& target, const std::string& folder) {
        opened.emplace_back(target, folder);
        return true;
    });
    AboutWindow box(nullptr);
    box.show();
    const QColor orange(255, 102, 0);
    // Each link label is orange, turns red when the pointer enters, and goes back to orange when
    // it leaves.
    for (const char* name : {"LblWWW", "LblSupport", "Label3", "LblSupportEmail"}) {
        SCOPED_TRACE(name);
        QLabel* label = Control<QLabel>(box, name);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), orange);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(label, &enter);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label, &leave);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), orange);

        // Gives the text-less label an area at (2, 2) that the click can hit.
        label->setMinimumSize(10, 10);  // LblSupportEmail has no text to click on
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
        ASSERT_FALSE(opened.empty());
        // Each label's tooltip names the target it opens.
        EXPECT_EQ(opened.back().first, label->toolTip().toStdString());
        EXPECT_EQ(opened.back().second, "/");
    }
    // The first three targets follow the order of the labels in the loop: LblWWW, LblSupport,
    // Label3.
    EXPECT_EQ(opened[0].first, "https://www.orvanta.example/");
    EXPECT_EQ(opened[1].first, "mailto:support@orvanta.example");
    EXPECT_EQ(opened[2].first, "mailto:sales@orvanta.example");

    QTest::mouseClick(Control<QPushButton>(box, "ButtManual"), Qt::LeftButton);
    EXPECT_EQ(opened.back().first, update::kManualAddress);

    // Emitted directly, as a click on the link in the notice would do.
    emit Control<QTextBrowser>(box, "RichEdit1")->anchorClicked(QUrl("http://www.ann.example"));
    EXPECT_EQ(opened.back().first, "http://www.ann.example");
    // The real opener comes back so later tests are not affected.
    platform::SetShellOpener({});
}

TEST_F(AboutBoxTest, SystemInfoNamesThePlatformAndQt)
{
    AboutWindow box(nullptr);
    QTest::mouseClick(Control<QPushButton>(box, "Button2"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.Count(), 1u);
    const platform::MessageRequest shown = m_boxes.Shown()[0];
    EXPECT_EQ(shown.caption, "System");
    EXPECT_NE(shown.text.find(QSysInfo::kernelType().toStdString()), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find(QSysInfo::kernelVersion().toStdString()), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find(std::string("Qt ") + qVersion()), std::string::npos) << shown.text;
    // The system information box is owned by the about box.
    EXPECT_EQ(shown.owner, &box);
}

TEST_F(AboutBoxTest, RefusesToCloseWhileOkIsDisabledAndShowsProgress)
{
    AboutWindow box(nullptr);
    box.show();
    // While a check runs, close, reject and Escape are all refused, and the box stays shown.
    box.BlockForUpdateCheck();
    EXPECT_FALSE(Control<QPushButton>(box, "ButtUpdate")->isEnabled());
    box.close();
    box.reject();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible());

    // A percentage is shown in the label. Both 100 and -1 read "Done.".
    for (const auto& [percent, text] : std::vector<std::pair<int, QString>>{
             {42, "Downloading updates please wait (42%)..."}, {100, "Done."}, {-1, "Done."}}) {
        box.UpdateView().PostProgress(percent);
        // PostProgress only posts, so the label changes after the event loop has run.
        QCoreApplication::processEvents();
        EXPECT_EQ(LabelText(&box, "LblVersion"), text);
    }

    // Once the buttons are enabled again, the box can be closed.
    box.UpdateView().SetButtonsEnabled(true);
    box.close();
    EXPECT_FALSE(box.isVisible());
}

TEST_F(AboutBoxTest, CheckFromTheMainWindowClosesTheBoxAtOnce)
{
    ServeCurrentVersion();
    OnNextModal<AboutWindow>([](AboutWindow* box) {
        QTest::mouseClick(Control<QPushButton>(*box, "ButtUpdate"), Qt::LeftButton);
    });
    update::ButtAboutClick(*m_updater, nullptr, update::AboutOrigin::MainWindowButton);
    // From the main window's button, the box closes at once and the progress goes to the main
    // window.
    EXPECT_EQ(m_updater->AboutBox(), nullptr);
    EXPECT_EQ(m_updater->ProgressWindow(), &m_main);
    // The check time is written when the check starts, before WaitForCheck.
    EXPECT_TRUE(platform::IniFile(m_settings).KeyExists("Updater", "LastCheck")) << "the check time is recorded";
    m_updater->WaitForCheck();
    EXPECT_EQ(m_boxes.LastText(), kCurrentVersion);
    EXPECT_EQ(m_main.Texts(), (std::vector<std::string>{"Checking for updates...", ""}));
    // About... is disabled first, and the buttons are enabled again when the check ends.
    EXPECT_EQ(m_main.Buttons(), (std::vector<bool>{false, false, true})) << "About... disabled first";
}

TEST_F(AboutBoxTest, CheckFromTheAboutVerbShowsTheBoxAgainUntilItEnds)
{
    ServeCurrentVersion();
    // Automatic checks are off, yet the button still checks.
    platform::IniFile(m_settings).WriteString("Updater", "AutoCheck", "0");  // the button checks all the same
    // The check's closing message waits until the test has looked at the box.
    GatedBoxes boxes;
    const platform::ScopedMessageBoxes useGatedBoxes(boxes);
    std::vector<std::string> seen;
    // With the AboutVerb origin, the box is shown again modally while the check runs. The inner
    // handler inspects that second showing.
    OnNextModal<AboutWindow>([&](AboutWindow* box) {
        QTest::mouseClick(Control<QPushButton>(*box, "ButtUpdate"), Qt::LeftButton);
        OnNextModal<AboutWindow>([&](AboutWindow* again) {
            auto* ok = Control<QPushButton>(*again, "ButtOK");
            seen.push_back(ok->isEnabled() ? "OK enabled" : "OK disabled");
            seen.push_back(Control<QPushButton>(*again, "ButtUpdate")->isEnabled() ? "update enabled" : "update disabled");
            // This close must be refused while OK is disabled.
            again->close();
            seen.push_back(again->isVisible() ? "still shown" : "closed");
            // Opening the gate lets the worker's closing message answer. The check then ends and
            // enables OK.
            boxes.open = true;
            updatetest::WaitFor([&] { return ok->isEnabled(); });
            // Once the check ends, the label shows the version again.
            seen.push_back(LabelText(again, "LblVersion").toStdString());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
    });
    update::ButtAboutClick(*m_updater, nullptr, update::AboutOrigin::AboutVerb);
    EXPECT_EQ(seen, (std::vector<std::string>{"OK disabled", "update disabled", "still shown", "Version 1.1.4"}));
    EXPECT_EQ(boxes.LastText(), kCurrentVersion);
    EXPECT_FALSE(m_updater->CheckRunning());
    EXPECT_EQ(m_updater->AboutBox(), nullptr);
    EXPECT_EQ(m_updater->ProgressWindow(), &m_main);
}

TEST_F(AboutBoxTest, InstallFromTheAboutVerbClosesTheBox)
{
    ServeCurrentVersion();
    // The installer is served from the static folder. The update file names a newer version, its
    // address and its SHA-256, so the check offers an install.
    const std::string installer = WriteInstaller("setup/install.sh");
    WriteStatic("sealwright/Update.inf", "[" + platform::ProgramFileName() + "]\nVers=1.2.0.0\nUrl=" +
                                             m_server->Address() + "/setup/install.sh\nSha256=" +
                                             updatetest::Sha256Hex(installer) + "\n");
    // Answers Yes to the install question.
    m_boxes.QueueAnswer(MsgResult::Yes);
    OnNextModal<AboutWindow>([](AboutWindow* box) {
        QTest::mouseClick(Control<QPushButton>(*box, "ButtUpdate"), Qt::LeftButton);
    });
    update::ButtAboutClick(*m_updater, nullptr, update::AboutOrigin::AboutVerb);
    // Waits until the fixture's marker file appears.
    EXPECT_TRUE(updatetest::WaitFor([&] { return testsupport::Exists(m_marker); }));
    // The install closes the about box and leaves the main window open.
    EXPECT_EQ(m_main.Closed(), 0) << "the box closes, not the main window";
}

}  // namespace
