#pragma once
// A file that has no name until it is complete. It is created in a given
// folder without a name (O_TMPFILE): it can be written and read through its
// descriptor, or opened again through ProcPath() ("/proc/self/fd/N", for code
// that takes a path), and takes its final name only at Commit(). Dropped
// without Commit() it vanishes, also when the process is killed.
//
// Where the file system refuses files without a name, the file gets a hidden
// temporary name of its own (".jxdwriter-XXXXXX") in the folder instead; it
// is removed when the object is dropped, and a later run removes leftovers of
// that pattern (and of the builder's former ".kvqw-XXXXXX") that are more than
// a day old, the first time it creates a file in that folder.

#include "platform/FileDescriptor.h"

#include <string>

namespace platform {

class UnnamedFile {
public:
    // Unnamed: no name where the file system allows it (the normal case).
    // Named: the hidden temporary name from the start, as on file systems
    // without unnamed files.
    enum class Kind { Unnamed, Named };

    UnnamedFile() = default;
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // Creates the file, empty, readable and writable, mode 0600, in `folder`
    // (which must be on the file system of the name it takes later). False
    // with errno in Error().
    bool Create(const std::string& folder, Kind kind = Kind::Unnamed);

    bool IsOpen() const { return m_file.IsOpen(); }
    int Fd() const { return m_file.get(); }
    // "/proc/self/fd/N": opens this very file while the object holds it.
    std::string ProcPath() const;
    // The hidden name the file has for now; empty when it has none.
    const std::string& TemporaryPath() const { return m_tempPath; }

    // Gives the file the name `path` in the folder it was created in. An
    // existing file of that name is replaced atomically: readers see the old
    // file or the new one, never a mix or nothing. Without `replace`, a name
    // that is taken is left as it is: false with EEXIST. The descriptor stays
    // open. False with errno in Error(); the file then stays unnamed.
    bool Commit(const std::string& path, bool replace = true);

    // Drops the file now (as the destructor does).
    void Discard();

    int Error() const { return m_error; }

private:
    bool Fail();
    bool CreateNamed();
    // Links the unnamed file under a free hidden name; false with errno set.
    bool LinkUnderTemporaryName(std::string& tempPath);

    std::string m_folder;
    std::string m_tempPath;
    FileDescriptor m_file;
    int m_error = 0;
};

// The hidden temporary names that UnnamedFile (and the builder before it)
// gives files: ".jxdwriter-" or ".kvqw-" and six letters or digits.
bool IsTemporaryFileName(const std::string& name);

// Removes the regular files of `folder` with such a name, owned by this user
// and not modified for more than `maxAgeSeconds`.
void RemoveStaleTemporaryFiles(const std::string& folder, long maxAgeSeconds);

}  // namespace platform
