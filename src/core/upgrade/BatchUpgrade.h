#pragma once
// The batch upgrade without a window: the documents named by names and
// patterns, upgraded one after the other (DocumentUpgrade.h), each reported as
// soon as it is done, with a flag that stops the run between two documents.
// The "/batchup" window and the command-line upgrade both run on it.
//
//   upgrade::ReaderLibrary reader;                 // reader.LoadReaderLibrary(nullptr)
//   const auto paths = upgrade::ListDocuments({"docs/*.kvq", "a.kvq:b.kvq"});
//   upgrade::BatchOptions options;
//   options.stop = &stopFlag;                 // e.g. platform::StopSignals::Flag()
//   options.done = [](std::size_t, const upgrade::DocumentReport& r) {
//       std::cout << upgrade::ReportLine(r) << std::endl; };
//   const upgrade::BatchSummary summary = upgrade::UpgradeDocuments(reader, server, paths, options);

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace server {
class OrvanServer;
}

namespace upgrade {

class ReaderLibrary;

// The status of a document the run did not reach because it was stopped.
inline constexpr const char* kStatusNotStarted = "Not upgraded: the run was stopped.";

// The outcome of one document.
struct DocumentReport {
    std::string path;    // as listed
    std::string status;  // UpgradeStatus.h, or kStatusNotStarted
    bool upToDate = false;
    bool notProtected = false;  // no protected document at all: nothing to upgrade
};

// The documents that names and wildcard patterns (several may be joined in
// one text by ":", see DocumentNames.h) stand for, in order, as absolute
// paths: a pattern gives the files it matches, a name the file it names; a
// name that is no existing file gives nothing.
std::vector<std::string> ListDocuments(const std::vector<std::string>& names);

struct BatchOptions {
    // Keep each old document as "<document>.bak".
    bool makeBackup = true;
    // Looked at before each document: once set, the documents not yet begun
    // are reported with kStatusNotStarted and the run ends. The document being
    // upgraded is always finished (or abandoned by its own failure), never
    // cut off half-way. May be set from a signal handler. May be null.
    const std::atomic<bool>* stop = nullptr;
    // Called on the calling thread before document `index` begins; may be empty.
    std::function<void(std::size_t index)> starting;
    // Called just before the build of document `index` starts; may be empty.
    std::function<void(std::size_t index)> beforeBuild;
    // Called on the builder's thread with 0 to 100; may be empty.
    std::function<void(std::size_t index, int percent)> progress;
    // Called on the calling thread as soon as document `index` is done, and
    // for each document not started; may be empty.
    std::function<void(std::size_t index, const DocumentReport& report)> done;
};

struct BatchSummary {
    std::size_t documents = 0;    // listed
    std::size_t notUpToDate = 0;  // failed or not started
    std::size_t notProtected = 0; // files listed that are no protected documents; not in notUpToDate
    std::size_t notStarted = 0;   // left out because the run was stopped
    bool stopped = false;
};

// Upgrades `paths` in turn with the reader library (loaded, or every
// document fails with "Error loading document info.") and the server
// client's account.
BatchSummary UpgradeDocuments(ReaderLibrary& reader, server::OrvanServer& server, const std::vector<std::string>& paths,
                              const BatchOptions& options);

// A field of a report line: tab, line break, carriage return and backslash
// written as "\t", "\n", "\r" and "\\", so a line is one document whatever
// its name; every other byte (names need not be UTF-8) as it is.
std::string EscapeField(std::string_view text);
// The line an unattended run prints for a document: the escaped path, a tab
// and the escaped status (no line end).
std::string ReportLine(const DocumentReport& report);

}  // namespace upgrade
