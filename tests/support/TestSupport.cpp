/*
 * Supplies the file and environment helpers that test programs share, and the data folder each
 * program keeps to itself. TempDir creates a uniquely named folder under the system's temporary
 * folder and removes it recursively on destruction; ScopedVariable saves an environment variable
 * and restores or removes it on destruction. UseFreshDataFolder keeps one TempDir in a static for
 * the whole program and points the XDG variables and the program path into it.
 */
#include "TestSupport.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::string BinFolder()
{
    // A macro that the build defines for the test programs.
    return JXD_TEST_BIN_DIR;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "jxdtest-XXXXXX").string();
    // mkdtemp replaces the six X's in place with a unique name and creates the folder with access
    // for its owner only; pattern.data() is writable since C++17.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload never throws, so a destructor that runs during unwinding cannot end
    // the program.
    std::filesystem::remove_all(m_path, ignored);
}

namespace {

void SetVariable(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value) : m_name(std::move(name))
{
    // The old value is read before the new one is set; an unset variable leaves m_old empty, so
    // the destructor removes the variable again.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    SetVariable(m_name, value);
}

ScopedVariable::~ScopedVariable()
{
    SetVariable(m_name, m_old);
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Checked after the write, so a file that cannot be opened and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::size_t CountEntries(const std::string& folder, const std::string& prefix)
{
    std::size_t count = 0;
    // Counts files and folders alike, without recursion; a missing folder throws filesystem_error.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    return count;
}

namespace {

// The folder of one test program's data, removed when the program ends; a
// child process that ends through exit() leaves it to its parent.
class ProgramDataFolder {
public:
    // Records the creating process, so a forked child can tell that it is not the owner.
    ProgramDataFolder() : m_folder(std::make_unique<TempDir>()), m_owner(::getpid()) {}
    ~ProgramDataFolder()
    {
        // In a child the folder is released, not deleted, so the child's exit leaves the parent's
        // data in place.
        if (::getpid() != m_owner)
            (void)m_folder.release();
    }
    const TempDir& Folder() const { return *m_folder; }

private:
    std::unique_ptr<TempDir> m_folder;
    pid_t m_owner;
};

}  // namespace

void UseFreshDataFolder()
{
    // Static, so every call reuses the same folder and only sets the variables again.
    static const ProgramDataFolder data;
    const TempDir& folder = data.Folder();
    ::setenv("XDG_CONFIG_HOME", folder.File("config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder.File("state").c_str(), 1);
    // Without a session's runtime folder, Qt would make one of its own in the
    // temporary folder and leave it there.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        ::mkdir(folder.File("runtime").c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder.File("runtime").c_str(), 1);
    }
    // Points the program path at the writer binary in the build's bin folder.
    platform::SetProgramPath(BinFolder() + "/jxdwriter");
}

}  // namespace testsupport
