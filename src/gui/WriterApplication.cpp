#include "gui/WriterApplication.h"

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "gui/widgets/WidgetAccessibility.h"

#include <exception>

WriterApplication::WriterApplication(int& argc, char** argv)
    : QApplication(argc, argv), m_showErrors(!SuppressesErrors(argc, argv))
{
    setApplicationName("jxdwriter");
    setApplicationDisplayName(QString::fromStdString(platform::ApplicationTitle()));
    // The program ends when its main window closes, not when its last window
    // does: the main window hides while the progress window shows a run.
    setQuitOnLastWindowClosed(false);
    // Screen readers learn the roles and names of the program's own widgets.
    InstallWidgetAccessibility();
}

void WriterApplication::ReportException(const std::string& what) const
{
    if (m_showErrors)
        platform::ShowMessage(what, platform::ApplicationTitle(), platform::MsgIcon::Error);
}

bool WriterApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportException(error.what());
    } catch (...) {
        ReportException("Unknown error.");
    }
    return false;
}

bool SuppressesErrors(int argc, char** argv)
{
    std::string raw;
    for (int i = 1; i < argc; ++i)
        raw += std::string(" ") + argv[i];
    return raw.find(" /NOERRORS") != std::string::npos;
}
