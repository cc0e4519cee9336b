#pragma once
// The builder library libKVQw.so, loaded at run time from the program's
// folder: it builds protected documents (BuildKVQ) and deciphers key texts and
// server answers (_DECRY).

#include "KVQw.h"
#include "platform/DynamicLibrary.h"

#include <string>

namespace core {

struct BuildLibrary {
    platform::DynamicLibrary library;
    BuildKVQ_t BuildKVQ = nullptr;
    DECRY_t DECRY = nullptr;

    bool IsLoaded() const { return BuildKVQ != nullptr && DECRY != nullptr; }
};

// Full path of the builder library: the program's folder and "libKVQw.so".
std::string BuildLibraryPath();

// Loads the library and resolves its two entry points. On failure the user
// is told ("Error Loading KVQW Library. Please reinstall application.") and the
// application is told to terminate; gives false.
bool LoadBuildLibrary(BuildLibrary& builder);

}  // namespace core
