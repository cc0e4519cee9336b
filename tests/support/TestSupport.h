#pragma once
// Shared test fixtures: a private data folder for every test program, temporary
// folders, and small file helpers.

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

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Points the data folders (XDG_CONFIG_HOME) at a fresh folder for the rest of
// the test program, and the program path at build/bin/jxdwriter.
void UseFreshDataFolder();

}  // namespace testsupport
