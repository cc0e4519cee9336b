#pragma once
// Shared test fixtures: a private data folder for every test program, temporary
// folders, environment variables for a scope, and small file helpers.

#include <cstddef>
#include <optional>
#include <string>

namespace testsupport {

// The folder the program and the document libraries are built into.
std::string BinFolder();

// A fresh temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path of a name inside the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// An environment variable set (or, for no value, removed) until the scope
// ends; then its earlier value, or its absence, comes back.
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::optional<std::string> value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// How many entries of `folder` have a name that begins with `prefix`.
std::size_t CountEntries(const std::string& folder, const std::string& prefix);

// Points the data folders (XDG_CONFIG_HOME), the log (XDG_STATE_HOME) and,
// unless a session has one, the runtime folder (XDG_RUNTIME_DIR) into a fresh
// folder that is removed when the test program ends; points the program path
// at build/bin/jxdwriter.
void UseFreshDataFolder();

}  // namespace testsupport
