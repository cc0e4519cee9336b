#pragma once
// A watched folder: movies dropped into FOLDER/in/ are published into
// FOLDER/out/, and each source then goes to FOLDER/done/ or, with a
// NAME.reason file beside it, to FOLDER/failed/.
//
// Every source is always in exactly one of in/, a working folder, done/ or
// failed/, and moves between them by rename only:
//   - a file is claimed by renaming it from in/ into this process's working
//     folder FOLDER/.work/<id>/ before anything is sent for it, so of two
//     watchers over one folder (on one machine or two sharing it) only one
//     gets it;
//   - a working folder belongs to its process for as long as the process
//     holds the lock on FOLDER/.work/<id>.lock; the working folder of a
//     watcher that ended (killed, crashed, powered off) is taken over by the
//     next one, which finishes what it holds;
//   - done/ and failed/ never lose a file: a name taken there gets a free
//     numbered one ("movie-1.swf").
// Sub-folders of in/ (with `recursive`) are kept under out/, done/ and
// failed/, so sources of one name in different folders do not meet.
//
// Arrival: a file moved into in/ has arrived at once; a file written there
// has arrived when its size and modification time have not changed for the
// settle time. Hidden names ("."), in-progress names (a "~" prefix, ".part",
// ".tmp", ".crdownload"), names the pattern does not match, folders (unless
// recursive) and anything but regular files never count. The folder is
// watched with inotify, so nothing waits for a polling interval.
//
// Not thread-safe: one thread uses it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace core {

struct WatchOptions {
    std::string pattern = "*.swf";  // shell pattern on the file name, any letter case
    int settleMs = 2000;
    bool recursive = false;
};

// Whether a file of this name (no folder) is ever taken: not hidden, not in
// progress, and matching the pattern.
bool WatchedName(const std::string& name, const std::string& pattern);

class WatchedFolder {
public:
    WatchedFolder(std::string folder, WatchOptions options);
    ~WatchedFolder();
    WatchedFolder(const WatchedFolder&) = delete;
    WatchedFolder& operator=(const WatchedFolder&) = delete;

    // Makes in/, out/, done/, failed/ and the working folder, takes this
    // process's working folder and starts watching in/. False with the
    // reason in `error` when the folder cannot be used.
    bool Open(std::string& error);

    // Sources left in working folders: this process's own, and those of
    // watchers that have ended, moved into this one's first. Relative paths
    // (as under in/).
    std::vector<std::string> TakeOverLeftWork();

    // Looks at everything in in/ now (at start, and after the kernel's event
    // queue overflowed). With `all`, a file written recently counts as
    // arrived too (for a single pass over what is there).
    void Scan(bool all = false);

    // The descriptor to wait on for events (readable when something happened).
    int EventDescriptor() const { return m_inotify; }
    // Reads the pending events and settles files whose time has come.
    void Update();
    // How long until a settling file should be looked at again; -1: none.
    int MillisecondsToNextLook() const;
    // Whether files are still settling.
    bool Settling() const { return !m_settling.empty(); }

    // Takes up to `most` arrived files (relative paths) and claims each for
    // this process; what another watcher claimed first is left out.
    std::vector<std::string> ClaimArrived(std::size_t most);
    bool HasArrived() const { return !m_arrived.empty(); }

    // Paths of a source.
    std::string InPath(const std::string& relative) const;
    std::string WorkPath(const std::string& relative) const;
    // The document's path under out/ ("sub/movie.swf" -> "out/sub/movie.jxd").
    std::string OutPath(const std::string& relative) const;
    const std::string& Folder() const { return m_folder; }

    // Moves a claimed source to done/ (published) or failed/ with its
    // `reason` text in NAME.reason beside it. Gives where it went; empty with
    // `error` set when it could not be moved (it then stays in the working
    // folder and is taken up again at the next start).
    std::string Finish(const std::string& relative, bool published, const std::string& reason,
                       std::string& error);

private:
    struct Unsettled {
        std::int64_t size = -1;
        std::int64_t mtimeNs = -1;
        std::chrono::steady_clock::time_point changed;
    };

    void Watch(const std::string& relativeFolder);
    void ScanFolder(const std::string& relativeFolder, bool all);
    void Seen(const std::string& relative, bool movedIn, bool all);
    void Arrive(const std::string& relative);
    void TakeOver(const std::string& id);
    std::string FreeName(const std::string& path, const char* companionSuffix) const;

    std::string m_folder;
    const WatchOptions m_options;
    std::string m_workRoot;  // FOLDER/.work
    std::string m_id;        // this process's working folder's name
    int m_lockFd = -1;
    int m_inotify = -1;
    std::map<int, std::string> m_watches;  // watch descriptor -> relative folder ("" for in/)
    std::map<std::string, Unsettled> m_settling;
    std::deque<std::string> m_arrived;
    std::set<std::string> m_arrivedSet;
};

}  // namespace core
