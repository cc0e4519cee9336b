#pragma once
// A shared library loaded at run time.

#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool Load(const std::string& path);
    bool IsLoaded() const { return m_handle != nullptr; }
    // Address of an exported symbol; null when it is missing.
    void* Symbol(const char* name);
    void Unload();
    // What went wrong with the last Load or Symbol, in the system's words.
    const std::string& ErrorText() const { return m_error; }

    template <typename Function>
    bool Resolve(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(Symbol(name));
        return function != nullptr;
    }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace platform
