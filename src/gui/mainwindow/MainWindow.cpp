#include "gui/mainwindow/MainWindow.h"

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "gui/Resources.h"
#include "core/server/ServerConfig.h"
#include "core/update/Updater.h"
#include "gui/update/AboutWindow.h"
#include "gui/widgets/RememberedGeometry.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QStyleOptionButton>

#include <algorithm>
#include <utility>

MainWindow* Form1 = nullptr;

namespace {

// A control's explanation of why it is disabled, shown as its tooltip while it is.
constexpr const char* kDisabledTipProperty = "disabledTip";
// The main window's section in the kept window places.
constexpr const char* kGeometryName = "MainWindow";

}  // namespace

MainWindow::MainWindow(std::vector<std::u16string> arguments, QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_updateView(this, UpdateWindowActions())
{
    LoadWriterResources();
    ui->setupUi(this);
    // Shown at start only when there is something to say about the account.
    ui->PanelAccount->hide();
    m_updater = std::make_unique<update::Updater>(m_updateView, server::SettingsFilePath());
    m_parser = std::make_unique<cmdline::CmdLineParser>(std::move(arguments));

    ui->LvPublications->setColumnWidth(0, 160);
    ui->LvPublications->setColumnWidth(1, 220);
    ui->LvPDFFiles->setColumnWidth(0, 230);
    ui->LvPDFFiles->setColumnWidth(1, 80);
    ui->LvPDFFiles->setColumnWidth(2, 220);
    OpenDialogPDF.multiSelect = true;
    OpenDialogPDF.owner = this;
    OpenPictureDialog1.filter =
        "All supported (*.jpg;*.png)|*.png;*.jpg|PNG Image File (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg";
    OpenPictureDialog1.title = "Select your image";
    OpenPictureDialog1.owner = this;
    ConnectPageHandlers();
    // The page says which of the listed documents it shows: the one whose
    // selection copy ran last.
    connect(ui->LvPDFFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                for (const QModelIndex& index : selected.indexes())
                    if (index.column() == 0)
                        m_shownRow = index.row();
                const std::vector<int> rows = SelectedFileRows();
                if (std::find(rows.begin(), rows.end(), m_shownRow) == rows.end())
                    m_shownRow = rows.empty() ? -1 : rows.front();
                ShowFileNumber();
            });
    connect(ui->ButtCancel, &QPushButton::clicked, this, &MainWindow::ButtCancelClick);
    connect(ui->ButtAbout, &QPushButton::clicked, this, &MainWindow::ButtAboutClick);
    // The days field sits in the blanks of its choice's caption.
    ui->SpinExpDays->setParent(ui->RadioExpAfter);
    ui->SpinExpDays->show();
    ui->RadioExpAfter->installEventFilter(this);

    HideForProductLine();
    RelabelForFlash();
    ExplainWhileDisabled();
    TakeDropsOnTheWindowOnly();

    setWindowTitle(QString::fromStdString(platform::ApplicationTitle()));
    // Where the user last left it, at the size they gave it.
    RestoreGeometry(*this, kGeometryName);
    const QIcon icon(ui->ImgSwfIcon->pixmap());
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);

    // Loads the builder library; without it the user has been told and the
    // application terminates.
    m_server = std::make_unique<server::OrvanServer>();
    if (m_server->BuilderLoaded() && !StopForInstallation()) {
        ui->PageControl1->setCurrentWidget(ui->TabCustomization);
        ui->PageControlWView->setCurrentWidget(ui->TabWViewText);
        ui->PageControlWPrint->setCurrentWidget(ui->TabWPrnText);
        Form1 = this;
        m_server->SetOwnerWindow(static_cast<QWidget*>(this));
        if (RunStartupVerb()) {
            platform::RequestTerminate();
            platform::ProcessMessages();
        } else {
            ShowAccountBar();
        }
    }
    FormCreate();
}

MainWindow::~MainWindow()
{
    m_closing = true;
    // However the program ends (a close, the last publish, a terminate), the
    // window's place is kept for the next start; a window never shown (a
    // start-up verb) has none of the user's.
    if (m_shown)
        KeepGeometry(*this, kGeometryName);
    if (Form1 == this)
        Form1 = nullptr;
    // The controls are destroyed after this object's members: no handler may
    // run on their last signals.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    // The command line, then the updater: a check still running may change
    // the status line and the buttons until it has ended.
    m_parser.reset();
    m_updater.reset();
}

void MainWindow::HideForProductLine()
{
    for (QWidget* page : {ui->TabViewWatermarks, ui->TabPrintWatermarks, ui->TabDisplaySettings})
        ui->PageControl1->setTabVisible(ui->PageControl1->indexOf(page), false);
    // The layouts give the room of hidden controls to the ones below them, so
    // the Viewing section moves up by itself.
    for (QWidget* control : std::initializer_list<QWidget*>{ui->CmbUserCanPrint, ui->LblUserCanPrint,
                                                            ui->CheckLimitPrinting, ui->SpinPrintLimit,
                                                            ui->CheckNoAccessAfterPrint, ui->Bevel6,
                                                            ui->CheckDisallowMac})
        control->hide();
}

void MainWindow::ExplainWhileDisabled()
{
    const struct {
        QWidget* control;
        const char* why;
    } tips[] = {
        {ui->LvPublications, "Choose 'Customers belonging to the selected publication' to pick one"},
        {ui->ButtRefresh, "Choose 'Customers belonging to the selected publication' to pick one"},
        {ui->DateExpAt, "Choose 'at' to set the expiry date"},
        {ui->SpinExpDays, "Choose 'after ... days from first use' to set the days"},
        {ui->SpinCheckValidity, "Choose 'every' to set how often the licence is checked"},
        {ui->SpinViewsLimit, "Check 'Limit number of views to:' to set the number"},
    };
    for (const auto& tip : tips) {
        tip.control->setProperty(kDisabledTipProperty, QString::fromUtf8(tip.why));
        tip.control->installEventFilter(this);
        ShowDisabledTip(tip.control);
    }
}

void MainWindow::TakeDropsOnTheWindowOnly()
{
    // A text field would take a dropped file's address as text, and the
    // customers would read it in the unauthorized-use message.
    for (QWidget* control : findChildren<QWidget*>())
        control->setAcceptDrops(false);
    setAcceptDrops(true);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() || !m_parser)
        return event->ignore();
    event->acceptProposedAction();
    // What the Open dialog lets through: existing files named "*.swf".
    std::vector<std::string> movies;
    std::string refused;
    for (const QUrl& url : event->mimeData()->urls()) {
        const std::string path = (url.isLocalFile() ? url.toLocalFile() : url.toDisplayString()).toStdString();
        const bool movie = url.isLocalFile() && url.toLocalFile().endsWith(".swf", Qt::CaseInsensitive) &&
                           platform::IsExistingFile(path);
        if (movie)
            movies.push_back(path);
        else
            refused += "\n" + path;
    }
    AddDocuments(movies);
    if (!refused.empty())
        platform::ShowMessage("Only Flash movies (*.swf) can be protected. Not added:" + refused,
                              platform::ApplicationTitle(), platform::MsgIcon::Warning);
}

void MainWindow::ShowDisabledTip(QWidget* control)
{
    control->setToolTip(control->isEnabled() ? QString() : control->property(kDisabledTipProperty).toString());
}

void MainWindow::RelabelForFlash()
{
    OpenDialogPDF.filter = "Flash Files (*.swf)|*.swf";
    OpenDialogPDF.title = "Select your flash files";
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabDocAccess), "&Flash Access");
    ui->LblDocAccess->setText("Flash files can be used &by:");
    ui->LblExpires->setText("Flash Expires ------------------------------------------------------------------------");
    ui->RadioCheckEachTime->setText("eac&h time the flash is opened");
}

bool MainWindow::InstallationInProgress()
{
    const QDir folder(QString::fromStdString(platform::ProgramFolder()));
    return !folder.entryList({"is-*.tmp"}, QDir::Files | QDir::Hidden | QDir::System).isEmpty();
}

bool MainWindow::StopForInstallation()
{
    if (!InstallationInProgress())
        return false;
    platform::ShowMessage("New version Install/Upgrade detected.\n Please restart your system before using the new "
                          "version of Orvanta Reelward Writer.",
                          platform::ApplicationTitle(), platform::MsgIcon::Warning);
    platform::RequestTerminate();
    return true;
}

void MainWindow::PlaceDaysInCaptionGap()
{
    // The caption "after", blanks, "days from first use": the days field
    // covers the blanks.
    QRadioButton* radio = ui->RadioExpAfter;
    QStyleOptionButton option;
    option.initFrom(radio);
    option.text = radio->text();
    const QRect caption = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    const QString text = radio->text();
    const int blanksStart = text.indexOf(' ');
    const int blanksEnd = text.indexOf(QRegularExpression("\\S"), blanksStart);
    const QFontMetrics metrics = radio->fontMetrics();
    const int space = metrics.horizontalAdvance(' ');
    const int left = caption.left() + metrics.horizontalAdvance(text.left(blanksStart)) + space;
    const int width = metrics.horizontalAdvance(text.mid(blanksStart, blanksEnd - blanksStart)) - 2 * space;
    const int height = ui->SpinExpDays->sizeHint().height();
    radio->setMinimumHeight(height);
    ui->SpinExpDays->setGeometry(left, (radio->height() - height) / 2, width, height);
}

void MainWindow::FormCreate()
{
    m_messageHookInstalled = true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->RadioExpAfter && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        PlaceDaysInCaptionGap();
    if (event->type() == QEvent::EnabledChange && watched->isWidgetType() &&
        watched->property(kDisabledTipProperty).isValid())
        ShowDisabledTip(static_cast<QWidget*>(watched));
    return PageEventFilter(watched, event) || QMainWindow::eventFilter(watched, event);
}

void MainWindow::UpdateProgressMessage(int percent)
{
    if (m_messageHookInstalled)
        ui->StatusBar->showMessage(QString::fromStdString(update::MainWindowProgressText(percent)));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    PlaceDaysInCaptionGap();
    FormShow();
}

void MainWindow::FormShow()
{
    LoadSettings();
    if (!m_parser->TakeFileArguments()) {
        const std::vector<std::string> files = platform::Dialogs().OpenFiles(OpenDialogPDF);
        if (files.empty()) {
            platform::RequestTerminate();
            platform::ProcessMessages();
            return;
        }
        for (const std::string& file : files)
            m_parser->AddDocument(platform::Utf8ToUtf16(file));
    }
    for (int i = 0; i < m_parser->DocumentCount(); ++i)
        AddFileRow(i);
    if (m_parser->DocumentCount() > 0)
        SelectOnlyFileRow(0);
    ui->ButtOKAll->setEnabled(m_parser->DocumentCount() != 1);
    ui->PageControl1->setTabVisible(ui->PageControl1->indexOf(ui->TabDebug), false);
    CheckForUpdatesAtStart();
    for (QSpinBox* spin : {ui->SpinPrintLimit, ui->SpinCheckValidity, ui->SpinViewsLimit})
        spin->setInputMethodHints(spin->inputMethodHints() | Qt::ImhDigitsOnly);
    ui->PanelViewerLogo->show();
}

void MainWindow::AddFileRow(int index)
{
    const std::u16string source = m_parser->DocumentPath(index);
    const core::DocumentSettings& record = m_parser->Document(index);
    new QTreeWidgetItem(ui->LvPDFFiles,
                        QStringList{QString::fromStdU16String(cmdline::CmdLineParser::FileNameOf(source, false)),
                                    QString::fromStdString(core::NarrowField(record.sizeText)),
                                    QString::fromStdU16String(cmdline::CmdLineParser::DirectoryOf(source))});
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter reaches the window when the focused control did not take it: a
    // field has confirmed its value by then, and that is all Enter does
    // there. Only a focused button is pressed by it. Esc closes nothing: the
    // window holds edits that Cancel would drop.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QMainWindow::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isVisible() &&
                                                                      button->isEnabled())
            button->click();
        event->accept();
        return;
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        return QMainWindow::keyPressEvent(event);
    }
}

void MainWindow::ShowFileNumber()
{
    const int count = m_parser ? m_parser->DocumentCount() : 0;
    ui->LblFileBeingProcessed->setText(m_shownRow >= 0 && m_shownRow < count
                                           ? QStringLiteral("File being processed (%1 of %2):").arg(m_shownRow + 1).arg(count)
                                           : QStringLiteral("File being processed:"));
}

void MainWindow::ButtCancelClick()
{
    close();
}

void MainWindow::ButtAboutClick()
{
    update::ButtAboutClick(*m_updater, this, update::AboutOrigin::MainWindowButton);
}

update::QtUpdateWindow::Actions MainWindow::UpdateWindowActions()
{
    return {
        [this] { return ui->StatusBar->currentMessage(); },
        [this](const QString& text) { ui->StatusBar->showMessage(text); },
        // "Publish All" too: no run may overlap a check, which can close the
        // window when it has started the setup program.
        [this](bool enabled) {
            ui->ButtOK->setEnabled(enabled);
            ui->ButtOKAll->setEnabled(enabled && m_parser && m_parser->DocumentCount() != 1);
            ui->ButtAbout->setEnabled(enabled);
        },
        [this](int percent) { UpdateProgressMessage(percent); },
        // The check asks for the close after starting the setup program, and
        // the close waits for the check to end: it runs once the check has
        // returned from asking, unless the window is closing or going away.
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { if (!m_closing) close(); }, Qt::QueuedConnection);
        },
    };
}

MainWindow::ServerInUse::~ServerInUse()
{
    if (--m_form.m_serverInUse > 0 || !std::exchange(m_form.m_closeAfterServerUse, false))
        return;
    MainWindow* form = &m_form;
    QMetaObject::invokeMethod(
        form, [form] { if (!form->m_closing) form->close(); }, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_serverInUse > 0) {
        m_closeAfterServerUse = true;
        event->ignore();
        return;
    }
    bool canClose = true;
    FormCloseQuery(canClose);
    CloseAction action = CloseAction::Free;
    if (canClose)
        FormClose(action);
    if (!canClose || action == CloseAction::None) {
        event->ignore();
        return;
    }
    event->accept();
    // Closing the main window ends the program.
    QCoreApplication::exit(0);
}

void MainWindow::FormCloseQuery(bool& canClose)
{
    m_messageHookInstalled = false;
    canClose = true;
}

void MainWindow::FormClose(CloseAction& action)
{
    // During an update download the publisher is asked; keeping it keeps the
    // window open, with the download's progress in the status line.
    if (!m_updater->StopForClose()) {
        action = CloseAction::None;
        m_messageHookInstalled = true;
        return;
    }
    action = CloseAction::Free;
    m_closing = true;
    m_server.reset();
}
