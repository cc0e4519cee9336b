#pragma once
// "jxd publish": the publish run, unattended; and the parts of it that
// "jxd watch" runs over the files of a watched folder.

#include "jxd/Command.h"
#include "jxd/Output.h"
#include "core/publish/DocumentSettings.h"
#include "core/settings/SettingsRecord.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace core {
class PublishLedger;
class ServerWatch;
}  // namespace core
namespace server {
class OrvanServer;
}  // namespace server

namespace jxd {

Command PublishCommand();

// What to do when a document's output exists.
enum class Existing { Replace, Rename, Skip };

// The options of a publish run that "jxd watch" takes too.
struct PublishOptions {
    int jobs = 4;
    int serverWaitSeconds = 30;  // how long a server that went away is waited for
    Existing existing = Existing::Skip;
    settings::Overrides overrides;
    bool updatePublished = false;
    bool settingsGiven = false;
    std::string settingsPath;
    bool publicationGiven = false;
    std::string publication;
};
// Reads those options; gives kExitDone, or tells the usage fault and gives
// its status.
int ParsePublishOptions(Context& context, const Arguments& arguments, PublishOptions& options);
// Their descriptions for the help, and the list of what --set takes.
std::vector<OptionSpec> PublishOptionSpecs();
std::string SettableKeysHelp();

// The title a source's document is registered under: its name without the
// extension.
std::string TitleOf(const std::string& source);

// The sources of a run, each looked at and given its document's name before
// anything is sent.
struct PlannedSources {
    std::vector<std::string> movies;   // to publish
    std::vector<std::string> outputs;  // their documents, in the same order
    std::vector<std::string> refused;  // the sources that fail at once
    std::vector<DocumentLine> refusedLines;  // and their lines
};
void PlanSources(const std::vector<std::string>& sources, const std::function<std::string(const std::string&)>& outputOf,
                 Existing existing, PlannedSources& plan);

// The start of a run: the account's connection, probed, and the settings
// every document starts from (with the publication filled in).
struct PreparedPublish {
    std::unique_ptr<server::OrvanServer> server;
    std::unique_ptr<core::DocumentSettings> templ;
    // Connections of an earlier run kept for the next (the workers take
    // these first), and where the run leaves its own when `keep` is set.
    std::vector<std::unique_ptr<server::OrvanServer>>* kept = nullptr;
};
int PreparePublish(Context& context, const PublishOptions& options, PreparedPublish& prepared);
// A document's settings: the template with the source's paths and title.
void FillDocument(const core::DocumentSettings& templ, const std::string& source, const std::string& output,
                  core::DocumentSettings& record);

// Called with each document's line before it is written; may change it.
using RowHook = std::function<void(DocumentLine& line)>;
// Publishes the planned movies side by side (the prepared connection is
// used up). With `finishInFlight` a stop lets the documents being built
// finish and leaves the others "not started"; otherwise it abandons them.
// Gives the exit status; kExitUnusable when the server stayed away longer
// than the watch allows.
int PublishPlanned(Context& context, const PublishOptions& options, PreparedPublish& prepared, PlannedSources& plan,
                   core::PublishLedger& ledger, core::ServerWatch& watch, const RowHook& hook, bool finishInFlight);

}  // namespace jxd
