#include "core/upgrade/UpgradeStatus.h"

#include "platform/FileDescriptor.h"
#include "core/upgrade/DocumentHeader.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>

namespace upgrade {
namespace {

// Documents below this format version can no longer be read.
constexpr std::int32_t kOldestUpgradableVersion = 4;

}  // namespace

std::string StatusOfVersion(std::int32_t version)
{
    if (version == kCurrentFormatVersion)
        return kStatusUpToDate;
    if (version < kOldestUpgradableVersion)
        return kStatusUnsupported;
    if (version > kCurrentFormatVersion)
        return kStatusNewer;
    return kStatusUpgradable;
}

std::string DocumentStatus(const std::string& path)
{
    // Read only: the status needs no write access, and a pipe given as a
    // document must not hold the list up.
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return std::string(kStatusLoadInfoError) + " " + std::to_string(errno);
    std::int32_t version = 0;
    if (!ReadFormatVersion(file.get(), version))
        return std::string(kStatusLoadInfoError) + " " + kStatusInvalidDocument + " " + kStatusNotProtected;
    return StatusOfVersion(version);
}

bool IsUpToDate(const std::string& status)
{
    return status == kStatusUpToDate;
}

bool IsNotProtected(const std::string& status)
{
    return status.ends_with(kStatusNotProtected);
}

}  // namespace upgrade
