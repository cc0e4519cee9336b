/*
 * Decides which file names the documents of a run are written to and keeps each name to one
 * document. Names are keyed by their absolute path, with the file name lower-cased where the
 * folder folds case, and each folder's answer is cached. Reserve and ReservedByOther consult only
 * the run's own map. Claim also records the name in the ledger so that other processes skip it,
 * and Release undoes both. ClaimFreeName tries numbered names beside a taken one until one can be
 * claimed.
 */
#include "core/publish/OutputNames.h"

#include "core/publish/PublishLedger.h"
#include "platform/Paths.h"

#include <cctype>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace core {
namespace {

// File systems that compare names without letter case.
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544E;
constexpr long kCifsMagic = static_cast<long>(0xFF534D42);
constexpr long kSmb2Magic = static_cast<long>(0xFE534D42);
// Casefold inode flag, read from the folder itself with FS_IOC_GETFLAGS when the file-system type
// alone does not settle the question.
constexpr int kCasefoldFlag = 0x40000000;  // FS_CASEFOLD_FL
// ClaimFreeName tries the suffixes -1 to -100000 before giving up with an empty name.
constexpr int kMostNumberedNames = 100000;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool NameTaken(const std::string& path)
{
    struct stat st {};
    // lstat rather than stat, so a dangling symbolic link still counts as a taken name.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool FolderFoldsCase(const std::string& folder)
{
    // An empty folder means the current one.
    const std::string path = folder.empty() ? "." : folder;
    struct statfs fs {};
    // A known case-insensitive file-system type settles it; otherwise, or when statfs fails, the
    // folder's own casefold flag is asked.
    if (::statfs(path.c_str(), &fs) == 0) {
        const long type = static_cast<long>(fs.f_type);
        if (type == MSDOS_SUPER_MAGIC || type == kExfatMagic || type == kNtfsMagic || type == kCifsMagic ||
            type == kSmb2Magic)
            return true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    // A folder that cannot be opened is treated as case-sensitive.
    if (fd < 0)
        return false;
    int flags = 0;
    const bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCasefoldFlag) != 0;
    ::close(fd);
    return folds;
}

std::string NumberedName(const std::string& path, int n)
{
    const std::string folder = platform::FolderOf(path);
    const std::string name = platform::NameOf(path);
    const std::size_t dot = name.rfind('.');
    // Requiring dot != 0 keeps a leading-dot name whole: ".hidden" gives ".hidden-1", not
    // "-1.hidden".
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    return (folder.empty() ? "" : folder + "/") + stem + "-" + std::to_string(n) + extension;
}

// An unusable ledger is dropped here, so every later ledger call only has to check for null.
OutputNames::OutputNames(PublishLedger* ledger) : m_ledger(ledger && ledger->Usable() ? ledger : nullptr) {}

std::string OutputNames::Key(const std::string& output, bool& foldsCase)
{
    const std::string absolute = platform::AbsolutePath(output);
    const std::string folder = platform::FolderOf(absolute);
    auto known = m_folderFolds.find(folder);
    if (known == m_folderFolds.end())
        known = m_folderFolds.emplace(folder, FolderFoldsCase(folder)).first;
    foldsCase = known->second;
    // Only the file name is lowered: "/Out/Film.JXD" in a case-folding folder gives the key
    // "/Out/film.jxd".
    return foldsCase ? folder + "/" + Lower(platform::NameOf(absolute)) : absolute;
}

bool OutputNames::Reserve(int index, const std::string& output)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    bool folds = false;
    const auto [at, added] = m_reserved.emplace(Key(output, folds), index);
    // Reserving a name that the same document already holds counts as success.
    return added || at->second == index;
}

bool OutputNames::ReservedByOther(int index, const std::string& output)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    bool folds = false;
    const auto at = m_reserved.find(Key(output, folds));
    return at != m_reserved.end() && at->second != index;
}

bool OutputNames::Claim(int index, const std::string& output)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    bool folds = false;
    const std::string key = Key(output, folds);
    const auto [at, added] = m_reserved.emplace(key, index);
    if (!added && at->second != index)
        return false;
    // When the ledger refuses, only a reservation made by this call is undone; one the document
    // already held stays.
    if (m_ledger && !m_ledger->ClaimOutput(platform::AbsolutePath(output), folds)) {
        if (added)
            m_reserved.erase(at);
        return false;
    }
    return true;
}

std::string OutputNames::ClaimFreeName(int index, const std::string& output)
{
    for (int n = 1; n <= kMostNumberedNames; ++n) {
        const std::string candidate = NumberedName(output, n);
        // A name that already exists on disk is skipped without trying to claim it.
        if (!NameTaken(candidate) && Claim(index, candidate))
            return candidate;
    }
    return {};
}

void OutputNames::Release(int index, const std::string& output, bool keep)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    bool folds = false;
    const std::string key = Key(output, folds);
    const auto at = m_reserved.find(key);
    // Only the document that holds the name can release it; a call from any other document changes
    // nothing.
    if (at == m_reserved.end() || at->second != index)
        return;
    if (m_ledger)
        m_ledger->ReleaseOutput(platform::AbsolutePath(output), folds);
    if (!keep)
        m_reserved.erase(at);
}

}  // namespace core
