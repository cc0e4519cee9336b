// Program entry of the writer.

#include "core/cmdline/CmdLineParser.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/MessageBox.h"
#include "platform/qt/QtPlatform.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/StartupVerbs.h"
#include "gui/widgets/WaitingView.h"
#include "gui/WriterApplication.h"
#include "gui/upgrade/BatchUpgradeVerb.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    // Answered before Qt starts: neither needs a display.
    if (AnswerInformationRequest(cmdline::ProcessArguments(), std::cout))
        return 0;
    if (!CanStartHere(cmdline::ProcessArguments(), std::cerr))
        return kExitNoDisplay;
    upgrade::PrepareUnattendedRun(cmdline::ProcessArguments());
    WriterApplication app(argc, argv);
    platform::QtPlatform qtPlatform;
    const WaitingView waitingView;
    // Where nobody sees a window (an unattended run), every message goes to
    // standard error and every question takes its cautious answer, so no box
    // waits for an answer that cannot come.
    platform::StreamMessageBoxes consoleBoxes(std::cerr);
    if (platform::IsInvisiblePlatform())
        platform::InstallMessageBoxes(&consoleBoxes);
    try {
        MainWindow form;
        // Construction may have ended the program: a start-up verb was carried
        // out, an installation is in progress or the builder library is
        // missing.
        if (platform::IsTerminating())
            return upgrade::BatchUpgradeExitStatus();
        form.show();
        if (!platform::IsTerminating())
            app.exec();
    } catch (const std::exception& error) {
        app.ReportException(error.what());
    } catch (...) {
        app.ReportException("Unknown error.");
    }
    return 0;
}
