/*
 * Implements the shared window-test fixture and its helpers. One offscreen WriterApplication
 * serves the whole test program. GuiTest::SetUp installs the Qt message pump, the terminate hook,
 * a recording shell opener, scripted message boxes and file dialogs, and TearDown removes them in
 * the reverse order. StartWindow builds a command line with the program path first, and
 * StartWithDocuments adds checks on top of it. SetUp and TearDown both delete the settings file,
 * so no stored setting passes from one test to the next.
 */
#include "GuiTestSupport.h"

#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Utf.h"
#include "platform/qt/QtPlatform.h"
#include "gui/WriterApplication.h"
#include "core/server/ServerConfig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace guitest {

WriterApplication& App()
{
    // argc and argv are static because Qt's application object keeps referring to them for as long
    // as it lives.
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    // Built once on the first call and never destroyed, so every test in the program shares one
    // application. setenv's last argument 0 keeps a QT_QPA_PLATFORM already set in the
    // environment.
    static WriterApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new WriterApplication(argc, argv);
    }();
    return *app;
}

// An exit of the event loops stays in force until the application's own loop
// runs once: let it run and end, so the next test's dialogs can run.
static void ResetEventLoops()
{
    // The exit is queued, so exec below starts the loop, runs the exit and returns at once; this
    // clears an exit left pending by QuitEventLoops.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QCoreApplication::exec();
}

// Walks only the top-level items, so a list with two of five rows selected, say rows 1 and 3,
// gives {1, 3} in row order.
std::vector<int> SelectedRows(QTreeWidget* list)
{
    std::vector<int> rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->isSelected())
            rows.push_back(row);
    return rows;
}

std::vector<int> SelectedRows(MainWindow& window)
{
    return SelectedRows(Control<QTreeWidget>(window, "LvPDFFiles"));
}

void ProcessEvents()
{
    // Deferred deletions are sent first because processEvents on its own can leave deleteLater
    // objects alive at this loop level.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

StatusWindowCloser::StatusWindowCloser()
{
    // Polls every 5 ms and accepts any modal StatusWindow it finds, which ends that window's exec;
    // the timer stops when the closer is destroyed.
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [] {
        if (auto* status = qobject_cast<StatusWindow*>(QApplication::activeModalWidget()))
            status->accept();
    });
    m_timer.start();
}

void GuiTest::SetUp()
{
    App();
    // Clears any termination left by an earlier test before a window is built; StartWindow reads
    // IsTerminating.
    platform::ClearTerminate();
    platform::SetMessagePump(&platform::ProcessQtEvents);
    platform::SetTerminateHook(&platform::QuitEventLoops);
    // Records each open request instead of launching anything. A local file's content is read at
    // once, because a test may delete or rewrite it later; an address gets an empty entry, so
    // opened and openedContent stay index-aligned.
    platform::SetShellOpener([this](const std::string& target, const std::string& workingFolder) {
        opened.emplace_back(target, workingFolder);
        openedContent.push_back(platform::IsExistingFile(target) ? testsupport::ReadFile(target) : std::string());
        return true;
    });
    m_waitingView = std::make_unique<WaitingView>();
    m_boxesInstalled = std::make_unique<platform::ScopedMessageBoxes>(boxes);
    m_dialogsInstalled = std::make_unique<platform::ScopedFileDialogs>(dialogs);
    platform::RemoveFile(SettingsFile());
    // Every test's main window starts at its designed size and place.
    platform::RemoveFile(WindowPlacesFile());
}

std::string GuiTest::WindowPlacesFile()
{
    return platform::WriterStateFolder(false) + "windows.ini";
}

void GuiTest::TearDown()
{
    // Pending events and deletions run while the scripted boxes and dialogs are still installed,
    // so nothing queued reaches a real dialog.
    ProcessEvents();
    ResetEventLoops();
    m_dialogsInstalled.reset();
    m_boxesInstalled.reset();
    m_waitingView.reset();
    platform::SetShellOpener({});
    platform::SetTerminateHook({});
    platform::SetMessagePump({});
    platform::ClearTerminate();
    // Restores the build's program path, which UseProgramFolder may have changed.
    platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter");
    platform::RemoveFile(SettingsFile());
}

std::string GuiTest::Document(const std::string& name, const std::string& content)
{
    // A name with no dot gets ".swf": "a" becomes "a.swf", while "setup.bin" is kept as it stands.
    const std::string path = folder.File(name.find('.') == std::string::npos ? name + ".swf" : name);
    testsupport::WriteFile(path, content);
    return path;
}

std::unique_ptr<MainWindow> GuiTest::StartWindow(const std::vector<std::string>& arguments)
{
    // The program path goes first, as it would on a real command line, followed by each argument
    // converted to UTF-16.
    std::vector<std::u16string> argv{platform::Utf8ToUtf16(platform::ProgramPath())};
    for (const std::string& argument : arguments)
        argv.push_back(platform::Utf8ToUtf16(argument));
    auto window = std::make_unique<MainWindow>(argv);
    // If construction already asked the program to end, the window is returned hidden.
    if (!platform::IsTerminating())
        window->show();
    return window;
}

std::unique_ptr<MainWindow> GuiTest::StartWithDocuments(const std::vector<std::string>& documents)
{
    std::unique_ptr<MainWindow> window = StartWindow(documents);
    // EXPECT rather than ASSERT, so the window is still returned to the test after a failure.
    EXPECT_FALSE(platform::IsTerminating());
    EXPECT_EQ(window->Parser().DocumentCount(), static_cast<int>(documents.size()));
    return window;
}

void GuiTest::UseProgramFolder(const testsupport::TempDir& programFolder, const std::vector<std::string>& files,
                               bool withLibrary)
{
    // The library is a symlink to the build's copy; the program file "jxdwriter" itself is not
    // created unless it is listed in files.
    if (withLibrary)
        std::filesystem::create_symlink(testsupport::BinFolder() + "/libKVQw.so", programFolder.File("libKVQw.so"));
    for (const std::string& file : files)
        testsupport::WriteFile(programFolder.File(file), "");
    platform::SetProgramPath(programFolder.File("jxdwriter"));
}

std::string GuiTest::SettingsFile()
{
    return server::SettingsFilePath();
}

void GuiTest::WriteSettings(const std::vector<std::string>& lines)
{
    // Replaces the whole file: {"Splash=1"} writes "[Settings]\nSplash=1\n".
    std::string text = "[Settings]\n";
    for (const std::string& line : lines)
        text += line + "\n";
    testsupport::WriteFile(SettingsFile(), text);
}

std::string GuiTest::StoredValue(const std::string& key, const std::string& missing)
{
    const platform::IniFile file(SettingsFile());
    // Checking KeyExists first keeps an empty value apart from a missing one: "Splash=" gives "",
    // and no key gives `missing`.
    return file.KeyExists("Settings", key) ? file.ReadString("Settings", key, "") : missing;
}

QString Shown(const QString& caption)
{
    QString shown;
    for (int i = 0; i < caption.size(); ++i) {
        // Skips an "&" and keeps the character after it, so "&File" gives "File" and "&&" gives
        // "&". An "&" at the very end is kept, because it has no following character.
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

QPalette DarkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(53, 53, 53));
    palette.setColor(QPalette::WindowText, QColor(238, 238, 238));
    palette.setColor(QPalette::Base, QColor(35, 35, 35));
    palette.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    palette.setColor(QPalette::Text, QColor(238, 238, 238));
    palette.setColor(QPalette::Button, QColor(53, 53, 53));
    palette.setColor(QPalette::ButtonText, QColor(238, 238, 238));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Saves the current palette before replacing it; the destructor puts it back, and the deleted copy
// operations make that restore happen once.
ScopedPalette::ScopedPalette(const QPalette& palette) : m_previous(QApplication::palette())
{
    QApplication::setPalette(palette);
}

ScopedPalette::~ScopedPalette()
{
    QApplication::setPalette(m_previous);
}

double Contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& colour) {
        // Converts a 0–1 channel to linear light: values up to 0.04045 are divided by 12.92,
        // larger ones follow a 2.4 power curve.
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        const QColor rgb = colour.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // The 0.05 offset keeps the ratio finite: black on white gives (1 + 0.05) / (0 + 0.05) = 21,
    // and two equal colours give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

}  // namespace guitest
