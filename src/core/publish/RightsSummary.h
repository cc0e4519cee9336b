#pragma once
// The plain-text description of a document's rights that every protected
// document carries in its plain header, readable without the viewer.
//
// Items end with ";", phrases within an item with ". ", all numbers are
// decimal. The text starts with the document-id item, which the caller
// supplies: the blank item for a new document, "Document ID: <id> ;" for an
// upgraded one.

#include "KVQwBlocks.h"
#include "core/publish/BuildParams.h"

#include <optional>
#include <string>
#include <string_view>

namespace core {

// Appends the rights items of `params` (and of the print block its offset
// 1436 points to, when that address is not 0) to `text`.
//
// With the upgrade marker, a build date that is still 0 is filled from
// `today` (the system clock when none is given), and the writer version text
// names the version the document was made with. When the program file's
// version can be read, offsets 1408-1420 take it.
void ComposeRightsSummary(std::string_view publisherIdentity, BuildParams& params, std::string& text, bool upgrade,
                          std::optional<UtcDate> today = std::nullopt);

}  // namespace core
