#include "core/upgrade/FreeName.h"

#include <cerrno>

namespace upgrade {
namespace {

// How many numbered names are tried beside a name that is taken.
constexpr unsigned kFreeNameAttempts = 10000;

}  // namespace

bool ClaimFreeName(const std::string& wanted, const std::function<bool(const std::string&)>& claim,
                   std::string& claimed)
{
    const std::size_t slash = wanted.rfind('/');
    const std::size_t dot = wanted.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? wanted.substr(0, dot) : wanted;
    const std::string extension = hasExtension ? wanted.substr(dot) : std::string();
    for (unsigned n = 0; n < kFreeNameAttempts; ++n) {
        const std::string candidate = n == 0 ? wanted : stem + "-" + std::to_string(n) + extension;
        if (claim(candidate)) {
            claimed = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace upgrade
