/*
 * Loads the builder library from the program's folder and resolves its two entry points. Both
 * pointers stay null unless every step succeeds. On failure it shows a topmost error box and asks
 * the application to terminate.
 */
#include "core/publish/BuildLibrary.h"

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

namespace core {

std::string BuildLibraryPath()
{
    return platform::ProgramFolder() + "libKVQw.so";
}

bool LoadBuildLibrary(BuildLibrary& builder)
{
    builder.BuildKVQ = nullptr;
    builder.DECRY = nullptr;
    // The && chain stops at the first step that fails.
    bool ok = builder.library.Load(BuildLibraryPath()) && builder.library.Resolve("_DECRY", builder.DECRY) &&
              builder.library.Resolve("BuildKVQ", builder.BuildKVQ);
    if (ok)
        return true;
    // The system gives a text, not a number, for a library that cannot be loaded.
    const std::string reason = builder.library.ErrorText();
    // Clears the pointers again because a resolve that succeeded before a later failure would
    // otherwise leave one pointer set.
    builder.BuildKVQ = nullptr;
    builder.DECRY = nullptr;
    builder.library.Unload();
    platform::MessageRequest request;
    request.text = "Error Loading KVQW Library. Please reinstall application.  " + reason;
    request.caption = "Error";
    request.icon = platform::MsgIcon::Error;
    request.topmost = true;
    platform::Boxes().Show(request);
    platform::RequestTerminate();
    return false;
}

}  // namespace core
