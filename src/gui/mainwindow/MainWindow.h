#pragma once
// The main window: the settings pages of the documents to protect, the
// document list and the Publish buttons. It owns the updater, the command line
// with the document list and the server client for the whole run.
//
// Its behaviour is spread over the files of this folder, named after what
// they do:
//   MainWindow.cpp          construction, first showing, closing, status line
//   SettingsFile.cpp        LoadSettings, SaveSettings and the page walker
//   SettingsPages.cpp       the edit and selection copies and the page rules
//   PublishRun.cpp          ButtOKClick (the window side of the publish engine)
//   UpdateCheckAtStart.cpp  the update check when the window is first shown
// and the start-up verbs are in gui/StartupVerbs.cpp.

#include "core/cmdline/CmdLineParser.h"
#include "platform/qt/FileDialogs.h"
#include "gui/publish/StatusWindow.h"
#include "gui/widgets/WatermarkFont.h"
#include "core/server/LocalTestServer.h"
#include "core/server/OrvanServer.h"
#include "gui/update/QtUpdateWindow.h"

#include <QEvent>
#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class PublishButton;
class QLineEdit;
namespace platform {
class IniFile;
}
namespace settings {
struct SettingsPage;
}
namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window for the given argument vector (element 0 is the
    // program). Construction may tell the application to terminate: a start-up
    // verb was carried out, an installation is in progress or the builder
    // library is missing; the window must then not be shown.
    explicit MainWindow(std::vector<std::u16string> arguments = cmdline::ProcessArguments(), QWidget* parent = nullptr);
    ~MainWindow() override;

    cmdline::CmdLineParser& Parser() { return *m_parser; }
    update::Updater& Updater() { return *m_updater; }
    server::OrvanServer* Server() { return m_server.get(); }

    // --- Settings file (SettingsFile.cpp) ----------------------------------
    void LoadSettings();
    void SaveSettings();
    // The page walker: the value controls among the direct children of a
    // page, each under its object name.
    static void SaveSheetControls(QWidget* page, platform::IniFile& file, const char* section);
    static void LoadSheetControls(QWidget* page, platform::IniFile& file, const char* section);
    // What the settings controls show, and back.
    void PageFromControls(settings::SettingsPage& page) const;
    void ControlsFromPage(const settings::SettingsPage& page);

    // --- Settings pages (SettingsPages.cpp) --------------------------------
    // The edit copy: the controls into the records of every selected document.
    void EditSplashChange();
    // Copies the controls into one document's record; the title only when
    // just one document is selected.
    void CopyControlsToDocument(int index, bool severalSelected);
    // The selection copy: one document's record into the controls.
    void CopyDocumentToControls(int index);
    void CheckAllowPrintClick();
    void CheckLimitViewsClick();
    void CheckNoRemoteViewClick();
    void RadioExpAtClick();
    void RadioCheckNeverClick();
    void CmbDocAccessChange();
    void ButtRefreshClick();
    void LvPublicationsChange();
    void LvPDFFilesClick();
    void LvPDFFilesChange(int row);
    void ButtBrowseForSplashClick();
    void EditViewerLogoExit();
    void ButtHelpDSClick(QObject* sender);
    // The publish checks; false when one failed (the run must not start).
    bool ButtOKMouseDown(PublishButton* button);
    void ButtAddFilesClick();
    // Lists each file as the Open dialog's choice is listed, and selects it.
    void AddDocuments(const std::vector<std::string>& files);

    // --- Publish run (PublishRun.cpp) --------------------------------------
    // Publish (one document) or Publish All (it and every later one) from the
    // selected row; the sender is the clicked button.
    void ButtOKClick(QObject* sender);

    // --- Lifecycle (MainWindow.cpp) ----------------------------------------
    void ButtCancelClick();
    // "About...": the about box; its update check shows in the status line.
    void ButtAboutClick();
    // The window's message hook for the updater's progress (0 to 100, or
    // negative when the length is unknown): shown in the status line from
    // the window's creation until it is asked to close, and again when the
    // publisher keeps a running download and the window.
    void UpdateProgressMessage(int percent);
    // The bar above the pages, shown at start when no account is set up (or
    // a trial account is in use): "Import account file..." takes the file
    // the server's operator gave, checks it, keeps it readable by its owner
    // only and tries it against its server; "Try with a local test
    // server...", offered where the reference server is installed, starts
    // it on this computer with a test account. The bar says how it went.
    void ButtImportAccountClick();
    void ButtTryLocalServerClick();
    // The local test server while one runs for this window; null otherwise.
    const server::LocalTestServer* TestServer() const { return m_testServer.get(); }
    // The dialogs as the pages configure them.
    const platform::OpenFileRequest& DocumentDialog() const { return OpenDialogPDF; }
    const platform::OpenFileRequest& PictureDialog() const { return OpenPictureDialog1; }
    // Help page of a help context; empty for an unknown one.
    static std::string HelpPageAddress(int helpContext);
    // Example link of a viewer branding image.
    static const char* const kViewerLogoExample;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Keys no control took: Enter presses the focused button and does
    // nothing else; Esc does nothing.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Files dropped anywhere on the window: the Flash movies among them are
    // listed as if chosen in the Open dialog, the rest refused by name. No
    // control takes a drop of its own.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class CloseAction { None, Free };

    // Construction steps.
    void HideForProductLine();
    void RelabelForFlash();
    void ConnectPageHandlers();
    void PlaceDaysInCaptionGap();
    // Controls that depend on another choice say which while disabled.
    void ExplainWhileDisabled();
    void TakeDropsOnTheWindowOnly();
    static void ShowDisabledTip(QWidget* control);
    // What an update check does to this window.
    update::QtUpdateWindow::Actions UpdateWindowActions();
    static bool InstallationInProgress();
    bool StopForInstallation();
    bool RunStartupVerb();
    // Clicks in the publication list and leaving the viewer logo field.
    bool PageEventFilter(QObject* watched, QEvent* event);

    // The account bar (AccountBar.cpp).
    enum class BarLook { Information, Warning, Success };
    void ShowAccountBar();
    void SetAccountBar(const QString& text, BarLook look);
    QString TrialText() const;

    // Window events.
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& canClose);
    void FormClose(CloseAction& action);
    void CheckForUpdatesAtStart();

    // Document list rows.
    void AddFileRow(int index);
    void SelectOnlyFileRow(int row);
    std::vector<int> SelectedFileRows() const;
    // "File being processed (2 of 4):" for the document the page shows.
    void ShowFileNumber();

    // Publications.
    bool FetchPublications();
    void SelectFirstPublication();
    std::string PublicationsText(const std::vector<bool>& marked) const;
    void ShowPublications(const std::string& publicationsText);

    // Watermark images and fonts of the hidden pages.
    void BrowseForImage(QLineEdit* edit);
    void ChooseFont(WatermarkFont& font);

    // While set, the edit copy does nothing: the program itself is filling
    // the controls. Nests.
    class SuppressEdits {
    public:
        explicit SuppressEdits(MainWindow& form) : m_form(form) { ++m_form.m_suppressEdits; }
        ~SuppressEdits() { --m_form.m_suppressEdits; }
        SuppressEdits(const SuppressEdits&) = delete;
        SuppressEdits& operator=(const SuppressEdits&) = delete;

    private:
        MainWindow& m_form;
    };

    // While one lives, a handler is using the server client: a close asked
    // for meanwhile is carried out once the last one has gone, so the server
    // client outlives every request. Nests.
    class ServerInUse {
    public:
        explicit ServerInUse(MainWindow& form) : m_form(form) { ++m_form.m_serverInUse; }
        ~ServerInUse();
        ServerInUse(const ServerInUse&) = delete;
        ServerInUse& operator=(const ServerInUse&) = delete;

    private:
        MainWindow& m_form;
    };

    std::unique_ptr<Ui::MainWindow> ui;
    // The window as the update check sees it; it outlives the updater, which
    // is destroyed after the command line (members go in reverse order).
    update::QtUpdateWindow m_updateView;
    std::unique_ptr<update::Updater> m_updater;
    std::unique_ptr<cmdline::CmdLineParser> m_parser;
    std::unique_ptr<server::OrvanServer> m_server;
    std::unique_ptr<server::LocalTestServer> m_testServer;
    // The status window: made by the first publish run, kept while its rows
    // accumulate over single-document runs, destroyed once it has been shown.
    std::unique_ptr<StatusWindow> m_statusWindow;

    platform::OpenFileRequest OpenDialogPDF;
    platform::OpenFileRequest OpenPictureDialog1;
    platform::OpenFileRequest OpenDialogAccount;
    WatermarkFont FontDialog1;      // the view text font
    WatermarkFont FontDialogPrint;  // the print text font

    int m_shownRow = -1;  // the document the pages show; -1 for none
    int m_suppressEdits = 0;
    int m_serverInUse = 0;
    bool m_closeAfterServerUse = false;  // a close was asked for while the server was in use
    bool m_accessSetByProgram = false;  // CmbDocAccess is being set by the program
    bool m_closing = false;
    bool m_shown = false;               // FormShow has run
    bool m_messageHookInstalled = false;
};

// The main window once it is constructed; null before and after.
extern MainWindow* Form1;
