#pragma once
// What the window tests share: the application on the offscreen platform,
// scripted message boxes and file dialogs, a recorder for what the desktop is
// asked to open, a fresh settings file, and the main window started with
// documents.

#include "platform/MessageBox.h"
#include "platform/qt/FileDialogs.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/widgets/WaitingView.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTreeWidget;
class WriterApplication;

namespace guitest {

// The test program's application object, created at the first call.
WriterApplication& App();

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A source document in the test's folder (".swf" unless named otherwise).
    std::string Document(const std::string& name, const std::string& content = "FWS demo");
    // The main window with these arguments after the program, constructed
    // and shown; the Open dialog answers from the script.
    std::unique_ptr<MainWindow> StartWindow(const std::vector<std::string>& arguments);
    // Starts the window with documents, or fails the test.
    std::unique_ptr<MainWindow> StartWithDocuments(const std::vector<std::string>& documents);

    // Runs the program from a folder of its own that holds the builder
    // library (unless told otherwise) and the given empty files; the program
    // path comes back to the build's at the test's end.
    static void UseProgramFolder(const testsupport::TempDir& programFolder, const std::vector<std::string>& files,
                                 bool withLibrary = true);

    static std::string SettingsFile();
    // Where the windows' sizes and places are kept between starts.
    static std::string WindowPlacesFile();
    // Writes the "Settings" section of a fresh settings file, one "key=value"
    // a line.
    static void WriteSettings(const std::vector<std::string>& lines);
    // A key as the settings file holds it; `missing` when it is not there.
    static std::string StoredValue(const std::string& key, const std::string& missing = "<missing>");

    platform::ScriptedMessageBoxes boxes;
    platform::ScriptedFileDialogs dialogs;
    std::vector<std::pair<std::string, std::string>> opened;  // target, working folder
    // What a local file the opener was given held; it is read as a browser
    // would, at once. Empty for an address.
    std::vector<std::string> openedContent;
    testsupport::TempDir folder;

private:
    std::unique_ptr<WaitingView> m_waitingView;
    std::unique_ptr<platform::ScopedMessageBoxes> m_boxesInstalled;
    std::unique_ptr<platform::ScopedFileDialogs> m_dialogsInstalled;
};

// A named control of a window; fails the test when there is none.
template <class T>
T* Control(QWidget& window, const char* name)
{
    T* control = window.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << "no control " << name;
    return control;
}

// The selected rows of a list, in order.
std::vector<int> SelectedRows(QTreeWidget* list);
// The selected rows of the main window's document list, in order.
std::vector<int> SelectedRows(MainWindow& window);

// A caption as it is shown: its accelerator marks ("&" before a letter)
// removed and "&&" shown as "&".
QString Shown(const QString& caption);

// Lets Qt deliver posted events, deferred deletions included.
void ProcessEvents();

// While it lives, closes the protection status window whenever a publish run
// shows it, for tests whose click starts a real run.
class StatusWindowCloser {
public:
    StatusWindowCloser();

private:
    QTimer m_timer;
};

// A dark colour scheme, as desktops offer it: light text on dark grey.
QPalette DarkPalette();

// While it lives, the application's colour scheme is `palette`.
class ScopedPalette {
public:
    explicit ScopedPalette(const QPalette& palette);
    ~ScopedPalette();
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

private:
    QPalette m_previous;
};

// The contrast ratio of two colours by the web's accessibility guidelines:
// 1 (the same luminance) to 21 (black on white); text reads from 4.5.
double Contrast(const QColor& a, const QColor& b);

}  // namespace guitest
