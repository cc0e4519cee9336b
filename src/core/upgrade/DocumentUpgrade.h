#pragma once
// Upgrading one protected document of an older format version: the server
// gives its key, the reader library its content, settings and images, and the
// builder writes the new document over the old one, keeping its document
// hash and id.
//
// Nothing is lost or left on the way: the deciphered content and images go
// into files without a name (gone with the process, even a killed one); the
// old document is replaced only once the new one is complete, and with a
// backup it is kept beside it before the build starts. A document reached
// through a symbolic link is upgraded where it lies; the link stays.

#include <functional>
#include <memory>
#include <string>

namespace server {
class OrvanServer;
}

namespace upgrade {

class ReaderLibrary;

struct UpgradeOptions {
    // Keep the old document as "<document>.bak" (a free numbered name when
    // that is taken).
    bool makeBackup = true;
    // Called on the builder's thread with 0 to 100 while the new document is
    // written; may be empty.
    std::function<void(int percent)> progress;
    // Called on the calling thread just before the build starts; may be empty.
    std::function<void()> beforeBuild;
};

// Upgrades the document at `path` and gives its new status (UpgradeStatus.h):
// "up to date" when the new document was written or the document was up to
// date already; else why not, on one line. Waits for the build while
// processing pending window messages. Without an account on the server
// client no request is sent and the status is the no-account message; the
// caller tells the user once.
std::string UpgradeDocument(ReaderLibrary& reader, server::OrvanServer& server, const std::string& listedPath,
                            const UpgradeOptions& options);

// The same in two steps, so a batch can read the next document while this one
// is built. PrepareUpgrade does everything before the build: the key from the
// server, the content and images deciphered into files without a name, the
// settings copied out of the reader, which is then free for another
// document. FinishUpgrade keeps the backup, builds, and gives the status;
// `whileBuilding` (may be empty) is called on the calling thread once the
// build has started, before the wait.
struct PreparedUpgrade;
struct PreparedUpgradeDeleter {
    void operator()(PreparedUpgrade* prepared) const;
};
using PreparedDocument = std::unique_ptr<PreparedUpgrade, PreparedUpgradeDeleter>;

PreparedDocument PrepareUpgrade(ReaderLibrary& reader, server::OrvanServer& server, const std::string& listedPath);
std::string FinishUpgrade(PreparedUpgrade& prepared, const server::OrvanServer& server, const UpgradeOptions& options,
                          const std::function<void()>& whileBuilding = {});

}  // namespace upgrade
