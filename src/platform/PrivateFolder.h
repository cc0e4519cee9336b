#pragma once
// A folder of our own for files that must not sit under a fixed name in a
// shared folder: made with mkdtemp (a fresh name, mode 0700, so no other user
// can plant, read or block anything in it), and removed with the files in it
// when the object goes away.

#include <string>

namespace platform {

class PrivateFolder {
public:
    // Makes `parent` + `prefix` + six random characters; `parent` ends with "/".
    // Valid() tells whether that worked.
    PrivateFolder(const std::string& parent, const std::string& prefix);
    // Removes the files in the folder and the folder itself, unless released.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Valid() const { return !m_path.empty(); }
    // The folder, without a slash at the end; empty when it could not be made.
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Leaves the folder in place: someone else removes it now.
    void Release() { m_path.clear(); }
    // Removes it now (what the destructor does).
    void Remove();

private:
    std::string m_path;
};

// True when `folder` is a directory that only this user can enter and write:
// owned by the effective user, no access for group or others.
bool IsPrivateDirectory(const std::string& folder);

}  // namespace platform
