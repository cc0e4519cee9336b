#pragma once
// The status of a document in the batch upgrade: what its plain header says
// before the upgrade, and the outcome of upgrading it.

#include <cstdint>
#include <string>

namespace upgrade {

// Format version 14, the current one; also a finished upgrade.
inline constexpr const char* kStatusUpToDate = "up to date";
// Format version 4 to 13.
inline constexpr const char* kStatusUpgradable = "upgradable";
// Format version below 4.
inline constexpr const char* kStatusUnsupported = "Unsupported document version.";
// Format version above 14.
inline constexpr const char* kStatusNewer = "Document is newer. Please update your writer.";
// The reader library cannot read the document information; as a prefix, the
// file cannot be opened (followed by a blank and the error number) or is no
// protected document (followed by a blank and kStatusInvalidDocument).
inline constexpr const char* kStatusLoadInfoError = "Error loading document info.";
// The reader library cannot open the document with its key.
inline constexpr const char* kStatusInvalidDocument = "Invalid Document.";
// Follows "Error loading document info. Invalid Document." for a file that
// has no document header at all: it is listed, but it is no document to
// upgrade, and no run counts it among those not up to date.
inline constexpr const char* kStatusNotProtected = "(not a protected document)";
// Shown while the row is being upgraded.
inline constexpr const char* kStatusUpgrading = "upgrading...";
// The new document could not be made; the old one is still in place. A
// reason may follow.
inline constexpr const char* kStatusUpgradeFailed = "Upgrade failed. The document was left unchanged.";

// The status of a document of format version `version`: up to date,
// upgradable, unsupported or newer.
std::string StatusOfVersion(std::int32_t version);

// The status of the document at `path` from its plain header: up to date,
// upgradable, unsupported, newer, or one of the two "Error loading document
// info." texts (a file without a document header ends in
// kStatusNotProtected). Never modifies the file and never waits on a pipe.
std::string DocumentStatus(const std::string& path);

// Whether a final status means the document is not (or no longer) in need of
// an upgrade: anything else is an error for an unattended run.
bool IsUpToDate(const std::string& status);

// Whether a status says the file is no protected document at all.
bool IsNotProtected(const std::string& status);

}  // namespace upgrade
