#pragma once
// Files the upgrade writes beside the documents (the content, the images, the
// backups) never replace a file that is there: when the wanted name is taken,
// a numbered name beside it is used instead.

#include <functional>
#include <string>

namespace upgrade {

// Tries `wanted`, then "<stem>-1<extension>", "<stem>-2<extension>", ... (the
// extension being the part of the file name from its last dot) with `claim`,
// which must create the file only when nothing is there and give false with
// errno set on failure. Stops at the first name claimed, or at a failure for
// another reason than the name being taken. True with that name in `claimed`.
bool ClaimFreeName(const std::string& wanted, const std::function<bool(const std::string&)>& claim,
                   std::string& claimed);

}  // namespace upgrade
