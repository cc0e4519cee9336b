/*
 * Builds the about dialog and runs it as a step of the update check. The constructor paints the
 * pictures, turns four labels into links handled by the event filter, and writes the notice. It
 * also wires m_updateView's actions to LblVersion, ButtOK and close, so an Updater can drive the
 * box. ButtAboutClick shows the box; if it ended with kCheckForUpdates and no check is running,
 * the check starts. For "/about" the same box is shown again as the progress window, with OK
 * blocked until the check enables it, and it is kept alive until the check has finished.
 */
#include "gui/update/AboutWindow.h"

#include "ui_AboutWindow.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "gui/widgets/ReadableColour.h"
#include "gui/widgets/SmallWindows.h"
#include "core/server/ServerConfig.h"
#include "core/update/Updater.h"
#include "gui/update/CompanyLogo.h"
#include "core/update/FileVersionInfo.h"

#include <QEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextCursor>

#include <cstdio>

namespace update {

// Starts with a space because it is appended right after "Warning:" with no separator, and ends in
// a blank line before the licensee.
const char* const kLegalNotice =
    " This program is protected by copyright law and international treaties. Unauthorised use, "
    "reproduction, copying or distribution of this program, or of any part of it, may result in severe "
    "civil and criminal penalties and will be prosecuted to the maximum extent possible under the law. "
    "This copy is licensed to:\n\n";

namespace {

const QColor kLinkColour(255, 102, 0);
const QColor kLinkHoverColour(Qt::red);
const QColor kPublisherColour(0, 128, 0);

// Links in the notice are recognised the way a rich edit recognises them.
const QRegularExpression kLinkPattern(QStringLiteral(R"((?:https?://|mailto:|www\.)[^\s<>"]+)"),
                                      QRegularExpression::CaseInsensitiveOption);

// What a link label opens: its tooltip up to a "|".
std::string LinkTarget(const QLabel* label)
{
    // With no "|", indexOf gives -1 and left(-1) returns the whole tooltip; "a|b" gives "a".
    const QString hint = label->toolTip();
    return hint.left(hint.indexOf('|')).toStdString();
}

void SetLabelColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

std::string SystemInformation()
{
    // Three lines: the system's product name, then the kernel type and version with the CPU
    // architecture, then the Qt version in use at run time.
    return QSysInfo::prettyProductName().toStdString() + "\n" + QSysInfo::kernelType().toStdString() + " " +
           QSysInfo::kernelVersion().toStdString() + " (" + QSysInfo::currentCpuArchitecture().toStdString() +
           ")\nQt " + qVersion();
}

}  // namespace

std::string VersionLabelText(const std::string& programFile)
{
    FileVersionInfo info;
    if (!info.ReadVersion(programFile))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "Version %d.%d.%d", info.Major(), info.Minor(), info.Release());
    return text;
}

// ui is declared before m_updateView, so it is built first; the lambdas reach ui only when the
// updater calls them, after setupUi has run.
AboutWindow::AboutWindow(QWidget* owner)
    : QDialog(owner),
      ui(std::make_unique<Ui::AboutWindow>()),
      m_updateView(this, QtUpdateWindow::Actions{
                             [this] { return ui->LblVersion->text(); },
                             [this](const QString& text) { ui->LblVersion->setText(text); },
                             [this](bool enabled) { ui->ButtOK->setEnabled(enabled); },
                             [this](int percent) {
                                 ui->LblVersion->setText(QString::fromStdString(AboutBoxProgressText(percent)));
                             },
                             [this] { close(); },
                         })
{
    ui->setupUi(this);
    setWindowTitle(QString::fromStdString("About " + platform::ApplicationTitle()));
    ui->Image2->setPixmap(AboutBanner(480, 64));
    ui->Image1->setPixmap(ProductPicture(72));

    for (QLabel* label : {ui->LblWWW, ui->LblSupport, ui->Label3, ui->LblSupportEmail}) {
        label->setCursor(Qt::PointingHandCursor);
        SetLabelColour(label, kLinkColour);
        label->installEventFilter(this);
    }

    ui->RichEdit1->setReadOnly(true);
    connect(ui->RichEdit1, &QTextBrowser::anchorClicked, this,
            [](const QUrl& link) { platform::ShellOpen(link.toString().toStdString()); });
    server::AccountRecord account;
    server::LoadAccount(account);
    // The tag is replaced without regard to case: "a[AT]b" becomes "a@b".
    m_licensee = QString::fromStdString(common::ReplaceAllNoCase(account.publisherIdentity, "[at]", "@"));
    WriteNotice();

    connect(ui->ButtOK, &QPushButton::clicked, this, &AboutWindow::ButtOKClick);
    connect(ui->ButtUpdate, &QPushButton::clicked, this, &AboutWindow::ButtUpdateClick);
    connect(ui->Button2, &QPushButton::clicked, this, &AboutWindow::Button2Click);
    connect(ui->ButtManual, &QPushButton::clicked, this, &AboutWindow::ButtManualClick);

    setFixedSize(sizeHint());
    FitTitle(this);
}

void AboutWindow::showEvent(QShowEvent* event)
{
    CentreOnOwner(this);
    QDialog::showEvent(event);
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Runs after the base class has handled the change, so the notice is computed from the new
    // palette.
    if (event->type() == QEvent::PaletteChange)
        WriteNotice();
}

void AboutWindow::WriteNotice()
{
    // The notice shows the box's scheme (its children take theirs from it
    // only after the box is told of a change).
    const QPalette& palette = this->palette();
    const QColor base = palette.color(QPalette::Base);
    // Cleared first, so writing again after a palette change does not add a second copy.
    ui->RichEdit1->clear();
    AppendNotice(QStringLiteral("Warning:"), ReadableOn(Qt::red, base), true);
    AppendNotice(QString::fromLatin1(kLegalNotice), palette.color(QPalette::Text), false);
    AppendNotice(m_licensee, ReadableOn(kPublisherColour, base), false);
    ui->RichEdit1->moveCursor(QTextCursor::Start);
}

void AboutWindow::AppendNotice(const QString& text, const QColor& colour, bool bold)
{
    // Text between links takes this format; each link adds anchor, href and underline to a copy of
    // it.
    QTextCharFormat plain;
    plain.setForeground(colour);
    plain.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    QTextCursor cursor(ui->RichEdit1->document());
    cursor.movePosition(QTextCursor::End);
    qsizetype done = 0;
    for (auto links = kLinkPattern.globalMatch(text); links.hasNext();) {
        const QRegularExpressionMatch link = links.next();
        cursor.insertText(text.mid(done, link.capturedStart() - done), plain);
        QString href = link.captured();
        if (href.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
            href.prepend(QStringLiteral("http://"));
        QTextCharFormat anchor = plain;
        anchor.setAnchor(true);
        anchor.setAnchorHref(href);
        anchor.setFontUnderline(true);
        cursor.insertText(link.captured(), anchor);
        done = link.capturedEnd();
    }
    // What follows the last link, or all of the text when nothing matched.
    cursor.insertText(text.mid(done), plain);
}

void AboutWindow::BlockForUpdateCheck()
{
    // With OK disabled, done refuses every result, so neither Escape nor the close button ends the
    // box until the check enables OK again through setButtonsEnabled.
    ui->ButtOK->setEnabled(false);
    ui->ButtUpdate->setEnabled(false);
}

void AboutWindow::done(int result)
{
    if (!ui->ButtOK->isEnabled())
        return;
    QDialog::done(result);
}

void AboutWindow::ButtOKClick()
{
    // close goes through reject, so exec returns the rejected result and no check starts.
    close();
}

void AboutWindow::ButtUpdateClick()
{
    done(kCheckForUpdates);
}

void AboutWindow::Button2Click()
{
    platform::ShowMessage(SystemInformation(), "System", platform::MsgIcon::Information, platform::MsgButtons::Ok,
                          false, this);
}

void AboutWindow::ButtManualClick()
{
    platform::ShellOpen(kManualAddress, "/");
}

void AboutWindow::LblWWWClick(QLabel* label)
{
    const std::string target = LinkTarget(label);
    if (!target.empty())
        platform::ShellOpen(target, "/");
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        SetLabelColour(label, kLinkHoverColour);
        break;
    case QEvent::Leave:
        SetLabelColour(label, kLinkColour);
        break;
    case QEvent::MouseButtonRelease:
        // Only a left click opens the link and is consumed; other buttons go on to the base class.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            LblWWWClick(label);
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void ButtAboutClick(Updater& updater, QWidget* mainWindow, AboutOrigin origin)
{
    AboutWindow box(mainWindow);
    // The version is read from the running program's file; on failure the label keeps the text it
    // was built with.
    const std::string version = VersionLabelText(platform::ProgramPath());
    if (!version.empty())
        box.UpdateView().SetCheckText(version);
    // One check at a time; the buttons that start one are disabled meanwhile.
    if (box.exec() != AboutWindow::kCheckForUpdates || updater.CheckRunning())
        return;

    updater.MainWindow().SetButtonsEnabled(false);
    MarkUpdateChecked(updater.SettingsFile());
    const bool fromVerb = origin == AboutOrigin::AboutVerb;
    // When started from the main window button, the updater gets no pointer to the box, which is
    // destroyed right after this returns while the check goes on.
    updater.SetAboutBox(fromVerb ? &box.UpdateView() : nullptr);
    updater.SetProgressWindow(fromVerb ? &box.UpdateView() : &updater.MainWindow());
    updater.StartCheck();
    if (!fromVerb)
        return;
    // The box is shown a second time as the progress window; exec returns when the check's close
    // action runs, or when OK is clicked after the check enabled it.
    box.BlockForUpdateCheck();
    box.exec();
    // The box goes away with this call: the check must be over first.
    updater.WaitForCheck();
    // The updater's pointers go back to the main window, so none of them points into the box once
    // it is gone.
    updater.SetAboutBox(nullptr);
    updater.SetProgressWindow(&updater.MainWindow());
}

}  // namespace update
