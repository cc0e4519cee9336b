// Program entry of the writer.

#include "cmdline/CmdLineParser.h"
#include "platform/Application.h"
#include "platform/qt/QtPlatform.h"
#include "publish/CPDFRights.h"
#include "publish/StartupVerbs.h"
#include "publish/WriterApplication.h"
#include "upgrade/BatchUpgradeVerb.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (!CanRunStartupVerb(cmdline::ProcessArguments(), std::cerr))
        return kExitNoDisplay;
    upgrade::PrepareUnattendedRun(cmdline::ProcessArguments());
    WriterApplication app(argc, argv);
    platform::QtPlatform qtPlatform;
    try {
        TForm1 form;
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
