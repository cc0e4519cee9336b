/*
 * Watches a drop folder: files showing up under in/ are found through inotify events and full
 * scans, and wait in m_settling until their size and modification time stop changing for the
 * settle time. They then join the m_arrived queue, with m_arrivedSet keeping each path in it once.
 * ClaimArrived renames queued files, without replacing anything, into this process's working
 * folder under .work. That folder is owned through a lock file held for the object's lifetime, so
 * Open must succeed before any other call. TakeOverLeftWork adopts files from working folders
 * whose lock is free, and Finish moves each handled source into done/ or failed/, picking numbered
 * names when a name is taken.
 */
#include "core/watch/WatchedFolder.h"

#include "common/Text.h"
#include "core/publish/OutputNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace core {
namespace {

constexpr const char* kIn = "in";
constexpr const char* kOut = "out";
constexpr const char* kDone = "done";
constexpr const char* kFailed = "failed";
constexpr const char* kWork = ".work";
constexpr const char* kLockSuffix = ".lock";

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    // Compares the last n bytes ignoring letter case, so "Movie.PART" ends with ".part"; a suffix
    // longer than the text never matches.
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && ::strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
}

std::string Join(const std::string& folder, const std::string& relative)
{
    // An empty relative path gives the folder itself, which is how InPath("") and WorkPath("")
    // name in/ and the working folder.
    return relative.empty() ? folder : folder + "/" + relative;
}

std::string ParentOf(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    // "a/b/c.swf" gives "a/b"; a name with no slash gives "", meaning the top of the folder.
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The names (no "." and "..") in a folder; empty when it cannot be read.
std::vector<std::pair<std::string, unsigned char>> Entries(const std::string& folder)
{
    std::vector<std::pair<std::string, unsigned char>> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // d_type can be DT_UNKNOWN on some file systems, so callers pass it to IsFolderEntry
        // rather than trusting it.
        entries.emplace_back(entry->d_name, entry->d_type);
    }
    ::closedir(dir);
    return entries;
}

bool IsFolderEntry(const std::string& path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_UNKNOWN)
        return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder counts as a file here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the lock of a working folder without waiting: an open file
// description's write lock, which lasts while the process lives and is
// released by the kernel however it ends (and is kept by NFS's lock manager
// for a shared folder). Gives the locked descriptor, or -1 when another
// process holds it.
int LockWorkFolder(const std::string& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // Zero l_start and l_len, left by the value initialisation, lock the whole file whatever its
    // length.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_SETLK fails at once instead of waiting when another open file description holds the
    // lock.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A working folder's name no other process uses: the host, the process and
// a random part.
std::string NewWorkId()
{
    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    std::string hostName = host;
    // A '/' in the host name would add a folder level to the working path.
    std::replace(hostName.begin(), hostName.end(), '/', '_');
    std::random_device random;
    char suffix[9];
    // "%08x" always writes eight hex digits, and the ninth byte holds the terminating NUL.
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    return hostName + "." + std::to_string(::getpid()) + "." + suffix;
}

// Renames `from` to `to`, making the folders `to` needs; false when `to`
// exists or the rename fails (errno tells).
bool MoveInto(const std::string& from, const std::string& to)
{
    if (!platform::CreateFolders(platform::FolderOf(to)))
        return false;
    return platform::RenameNoReplace(from, to);
}

// Removes the folder with the empty folders in it, deepest first; true when
// it is gone (nothing but empty folders was left in it).
bool RemoveEmptyTree(const std::string& folder)
{
    for (const auto& [name, type] : Entries(folder))
        if (IsFolderEntry(folder + "/" + name, type))
            RemoveEmptyTree(folder + "/" + name);
    // ENOENT counts as removed, so a lock whose folder was never made still has its lock file
    // unlinked by the callers.
    return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

std::int64_t ModifiedNs(const struct stat& st)
{
    // For example, 10 s and 5 ns give 10000000005, one number that changes when either part
    // changes.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool WatchedName(const std::string& name, const std::string& pattern)
{
    // Names starting with '.' or '~' never count, whatever the pattern says.
    if (name.empty() || name[0] == '.' || name[0] == '~')
        return false;
    for (const char* suffix : {".part", ".tmp", ".crdownload", "~"})
        if (EndsWithNoCase(name, suffix))
            return false;
    // FNM_CASEFOLD makes "*.swf" match "MOVIE.SWF"; FNM_PERIOD makes a leading dot match only an
    // explicit dot.
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

WatchedFolder::WatchedFolder(std::string folder, WatchOptions options)
    : m_folder(std::move(folder)), m_options(std::move(options))
{
    // Trailing slashes are dropped, except for a lone "/", so Join never writes "//".
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    m_workRoot = Join(m_folder, kWork);
}

WatchedFolder::~WatchedFolder()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_lockFd >= 0) {
        // A working folder left empty goes; one that still holds sources
        // stays for the next start (its lock is free from now on).
        const std::string own = Join(m_workRoot, m_id);
        // The lock file is unlinked before the descriptor closes, so no other watcher can lock and
        // take over the folder while it is being removed.
        if (RemoveEmptyTree(own))
            ::unlink((own + kLockSuffix).c_str());
        ::close(m_lockFd);
    }
}

bool WatchedFolder::Open(std::string& error)
{
    if (!platform::IsDirectory(m_folder)) {
        error = "'" + m_folder + "' is not a folder";
        return false;
    }
    // Each sub-folder must be writable and searchable, since sources are renamed into and out of
    // them.
    for (const char* sub : {kIn, kOut, kDone, kFailed, kWork}) {
        const std::string path = Join(m_folder, sub);
        if (!platform::CreateFolders(path) || ::access(path.c_str(), W_OK | X_OK) != 0) {
            error = "cannot use the folder " + path + ": " + platform::ErrorText(errno);
            return false;
        }
    }
    // The lock first, then the folder: a working folder without a lock held
    // is always one nobody owns.
    for (int attempt = 0; attempt < 8 && m_lockFd < 0; ++attempt) {
        // A fresh id for each try: a lock already held by someone else only means that name is
        // taken.
        m_id = NewWorkId();
        const std::string own = Join(m_workRoot, m_id);
        m_lockFd = LockWorkFolder(own + kLockSuffix);
        // EEXIST is accepted: a leftover folder of that name has no owner while its lock is free,
        // so this process can own it.
        if (m_lockFd >= 0 && ::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the working folder " + own + ": " + platform::ErrorText(errno);
            return false;
        }
    }
    if (m_lockFd < 0) {
        error = "cannot lock a working folder in " + m_workRoot + ": " + platform::ErrorText(errno);
        return false;
    }
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        error = "cannot watch " + InPath("") + ": " + platform::ErrorText(errno);
        return false;
    }
    Watch("");
    return true;
}

void WatchedFolder::Watch(const std::string& relativeFolder)
{
    // Creation, writes, closes and attribute changes all restart settling; IN_MOVED_TO makes a
    // file arrive at once; IN_ONLYDIR refuses to watch anything but a folder.
    constexpr std::uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(m_inotify, InPath(relativeFolder).c_str(), mask);
    // A folder that cannot be watched gets no entry, so its later changes are found only by scans.
    if (wd >= 0)
        m_watches[wd] = relativeFolder;
}

std::vector<std::string> WatchedFolder::TakeOverLeftWork()
{
    for (const auto& [name, type] : Entries(m_workRoot)) {
        // This process's own folder and lock are skipped: its files are listed below without
        // moving.
        if (name == m_id || name == m_id + kLockSuffix)
            continue;
        if (common::EndsWith(name, kLockSuffix)) {
            // A lock without its folder: the folder was finished, or never made.
            const std::string id = name.substr(0, name.size() - std::strlen(kLockSuffix));
            // A lock file alone is still taken over, so TakeOver can lock it and then remove it.
            if (!platform::PathExists(Join(m_workRoot, id)))
                TakeOver(id);
            continue;
        }
        if (IsFolderEntry(Join(m_workRoot, name), type))
            TakeOver(name);
    }
    // Everything now in this process's working folder.
    std::vector<std::string> sources;
    std::vector<std::string> folders{""};
    const std::string own = Join(m_workRoot, m_id);
    // Walks the working folder depth first, keeping each file's path relative to the working
    // folder.
    while (!folders.empty()) {
        const std::string relative = folders.back();
        folders.pop_back();
        for (const auto& [name, type] : Entries(Join(own, relative))) {
            const std::string child = relative.empty() ? name : relative + "/" + name;
            if (IsFolderEntry(Join(own, child), type))
                folders.push_back(child);
            else
                sources.push_back(child);
        }
    }
    // Sorted so left work is taken up in a fixed order from one start to the next.
    std::sort(sources.begin(), sources.end());
    return sources;
}

// Moves the sources of the working folder `id` into this process's, when
// its owner has ended (its lock is free), and removes what is left of it.
void WatchedFolder::TakeOver(const std::string& id)
{
    const std::string theirs = Join(m_workRoot, id);
    // Taking their lock keeps the owner, or another watcher taking over, from touching the folder
    // until it is closed below.
    const int fd = LockWorkFolder(theirs + kLockSuffix);
    if (fd < 0)
        return;  // still working
    const std::string own = Join(m_workRoot, m_id);
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string relative = folders.back();
        folders.pop_back();
        for (const auto& [name, type] : Entries(Join(theirs, relative))) {
            const std::string child = relative.empty() ? name : relative + "/" + name;
            if (IsFolderEntry(Join(theirs, child), type)) {
                folders.push_back(child);
                continue;
            }
            std::string to = Join(own, child);
            // On EEXIST the numbered name n is tried, with n counting up, until a free one is
            // found; any other failure leaves the file where it is.
            for (int n = 1; !MoveInto(Join(theirs, child), to) && errno == EEXIST; ++n)
                to = NumberedName(Join(own, child), n);
        }
    }
    // The lock file goes only when their folder is gone entirely; a folder still holding files
    // keeps its lock file for a later takeover.
    if (RemoveEmptyTree(theirs))
        ::unlink((theirs + kLockSuffix).c_str());
    ::close(fd);
}

void WatchedFolder::Scan(bool all)
{
    ScanFolder("", all);
}

void WatchedFolder::ScanFolder(const std::string& relativeFolder, bool all)
{
    for (const auto& [name, type] : Entries(InPath(relativeFolder))) {
        const std::string child = relativeFolder.empty() ? name : relativeFolder + "/" + name;
        if (IsFolderEntry(InPath(child), type)) {
            // Hidden sub-folders are neither watched nor scanned, matching the hidden-name rule
            // for files.
            if (m_options.recursive && name[0] != '.') {
                Watch(child);
                ScanFolder(child, all);
            }
            continue;
        }
        Seen(child, false, all);
    }
}

void WatchedFolder::Seen(const std::string& relative, bool movedIn, bool all)
{
    // A path already queued is not looked at again until ClaimArrived takes it.
    if (!WatchedName(platform::NameOf(relative), m_options.pattern) || m_arrivedSet.count(relative))
        return;
    struct stat st {};
    if (::lstat(InPath(relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A path that vanished or is no longer a regular file stops settling.
        m_settling.erase(relative);
        return;
    }
    const std::int64_t mtimeNs = ModifiedNs(st);
    // A file moved in was complete before it appeared, and `all` asks for whatever is there now,
    // so neither waits.
    if (movedIn || all) {
        Arrive(relative);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    auto found = m_settling.find(relative);
    if (found == m_settling.end()) {
        // Seen for the first time: a file not changed for the settle time
        // already (found by a scan) has arrived.
        timespec wall {};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        const std::int64_t nowNs = static_cast<std::int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec;
        // The wall clock is compared with the modification time, which is also wall time; with
        // settleMs 2000, a file last written 5 s ago arrives now, one written 1 s ago starts
        // settling.
        if (nowNs - mtimeNs >= static_cast<std::int64_t>(m_options.settleMs) * 1000000) {
            Arrive(relative);
            return;
        }
        // From here the steady clock times the wait, so a change of the system clock cannot
        // shorten or stretch it.
        m_settling[relative] = Unsettled{st.st_size, mtimeNs, now};
        return;
    }
    // Any change in size or modification time restarts the wait from now; only an unchanged file
    // whose wait has passed arrives.
    if (found->second.size != st.st_size || found->second.mtimeNs != mtimeNs)
        found->second = Unsettled{st.st_size, mtimeNs, now};
    else if (now - found->second.changed >= std::chrono::milliseconds(m_options.settleMs))
        Arrive(relative);
}

void WatchedFolder::Arrive(const std::string& relative)
{
    m_settling.erase(relative);
    // The set keeps a path from entering the queue twice.
    if (m_arrivedSet.insert(relative).second)
        m_arrived.push_back(relative);
}

void WatchedFolder::Update()
{
    alignas(inotify_event) char buffer[64 * 1024];
    bool overflowed = false;
    for (;;) {
        // The descriptor is non-blocking, so the loop ends when no more events are pending.
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is a fixed header followed by `len` bytes of name, which gives the
            // offset of the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            const auto watch = m_watches.find(event->wd);
            if (watch == m_watches.end() || event->len == 0)
                continue;
            if (event->mask & IN_IGNORED) {
                m_watches.erase(watch);
                continue;
            }
            const std::string name = event->name;
            const std::string relative = watch->second.empty() ? name : watch->second + "/" + name;
            if (event->mask & IN_ISDIR) {
                // A sub-folder created or moved in is watched and then scanned, because files may
                // have landed in it before the watch existed.
                if (m_options.recursive && name[0] != '.' && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                    Watch(relative);
                    ScanFolder(relative, false);
                }
                continue;
            }
            // A file moved in goes through Seen, which skips wrong names and non-regular files and
            // makes the rest arrive at once.
            if (event->mask & IN_MOVED_TO) {
                Seen(relative, true, false);
            } else if (WatchedName(name, m_options.pattern) && !m_arrivedSet.count(relative)) {
                // Written to: settling from now on.
                struct stat st {};
                if (::lstat(InPath(relative).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    m_settling[relative] = Unsettled{st.st_size, ModifiedNs(st), std::chrono::steady_clock::now()};
            }
        }
    }
    // After an overflow some events were lost, so all of in/ is scanned again once the buffer is
    // empty.
    if (overflowed)
        Scan();
    // Files whose settle time has passed are looked at again.
    const auto now = std::chrono::steady_clock::now();
    // Due paths are gathered first because Seen can erase entries from m_settling, which would
    // break the loop over it.
    std::vector<std::string> due;
    for (const auto& [relative, settling] : m_settling)
        if (now - settling.changed >= std::chrono::milliseconds(m_options.settleMs))
            due.push_back(relative);
    for (const std::string& relative : due)
        Seen(relative, false, false);
}

int WatchedFolder::MillisecondsToNextLook() const
{
    if (m_settling.empty())
        return -1;
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& [relative, settling] : m_settling)
        next = std::min(next, settling.changed + std::chrono::milliseconds(m_options.settleMs));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    // duration_cast truncates, so one is added to avoid waking just before the due time: 1499.6 ms
    // left gives 1500; a time already passed gives 0.
    return static_cast<int>(std::clamp<std::int64_t>(wait.count() + 1, 0, INT_MAX));
}

std::vector<std::string> WatchedFolder::ClaimArrived(std::size_t most)
{
    std::vector<std::string> claimed;
    while (!m_arrived.empty() && claimed.size() < most) {
        const std::string relative = m_arrived.front();
        m_arrived.pop_front();
        m_arrivedSet.erase(relative);
        std::string to = WorkPath(relative);
        for (int n = 1;; ++n) {
            // The rename refuses to replace, so of two watchers only one gets the file; EEXIST
            // here means this process's working folder already holds that name.
            if (MoveInto(InPath(relative), to)) {
                // The returned path is relative to the working folder and can differ from the in/
                // path when a numbered name was used.
                claimed.push_back(to.substr(WorkPath("").size() + 1));
                break;
            }
            if (errno != EEXIST)
                break;  // gone: another watcher claimed it, or it was taken away
            to = NumberedName(WorkPath(relative), n);
        }
    }
    return claimed;
}

std::string WatchedFolder::InPath(const std::string& relative) const
{
    return Join(Join(m_folder, kIn), relative);
}

std::string WatchedFolder::WorkPath(const std::string& relative) const
{
    return Join(Join(m_workRoot, m_id), relative);
}

std::string WatchedFolder::OutPath(const std::string& relative) const
{
    std::string name = platform::NameOf(relative);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes, and a name starting with a dot keeps it: "movie.swf" gives
    // "movie.jxd", ".swf" gives ".swf.jxd".
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    const std::string parent = ParentOf(relative);
    return Join(Join(m_folder, kOut), parent.empty() ? name + ".jxd" : parent + "/" + name + ".jxd");
}

// `path`, or the first numbered name after it that is free, together with
// `path` + `companionSuffix` when that is given.
std::string WatchedFolder::FreeName(const std::string& path, const char* companionSuffix) const
{
    std::string name = path;
    for (int n = 1;; ++n) {
        // With a companion suffix both names must be free, so a failed source never lands next to
        // another's reason file.
        if (!platform::PathExists(name) && (!companionSuffix || !platform::PathExists(name + companionSuffix)))
            return name;
        name = NumberedName(path, n);
    }
}

std::string WatchedFolder::Finish(const std::string& relative, bool published, const std::string& reason,
                                  std::string& error)
{
    const std::string from = WorkPath(relative);
    const std::string target = Join(Join(m_folder, published ? kDone : kFailed), relative);
    if (!platform::CreateFolders(platform::FolderOf(target))) {
        error = "cannot make the folder " + platform::FolderOf(target) + ": " + platform::ErrorText(errno);
        return {};
    }
    // Each try picks names free at that moment; another process can take them before the renames,
    // hence the retries on EEXIST.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string to = FreeName(target, published ? nullptr : ".reason");
        std::string reasonPath;
        if (!published) {
            // The reason first: a source in failed/ always has it beside it.
            reasonPath = to + ".reason";
            // The temporary name carries this process's id, so two watchers writing reasons into
            // one folder never share one.
            const std::string temporary = platform::FolderOf(to) + "/.reason-" + m_id;
            if (!platform::WriteFileAtomically(temporary, reason + "\n", 0644)) {
                error = "cannot write " + reasonPath + ": " + platform::ErrorText(errno);
                return {};
            }
            // RenameNoReplace keeps a reason that another process put at that name meanwhile; the
            // temporary is then removed and the loop tries the next free name.
            if (!platform::RenameNoReplace(temporary, reasonPath)) {
                const int why = errno;
                ::unlink(temporary.c_str());
                if (why == EEXIST)
                    continue;
                error = "cannot write " + reasonPath + ": " + platform::ErrorText(why);
                return {};
            }
        }
        if (platform::RenameNoReplace(from, to))
            return to;
        const int why = errno;
        // The reason is removed again when the source cannot follow, so no reason file is left
        // without its source.
        if (!reasonPath.empty())
            ::unlink(reasonPath.c_str());
        if (why != EEXIST) {
            error = "cannot move the source to " + to + ": " + platform::ErrorText(why);
            return {};
        }
    }
    error = "no free name for the source in " + platform::FolderOf(target);
    return {};
}

}  // namespace core
