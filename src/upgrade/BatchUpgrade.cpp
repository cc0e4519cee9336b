/*
 * Turns command-line names into absolute document paths, upgrades those documents one after
 * another, and formats one report line per document. ListDocuments expands each joined argument
 * and keeps only wildcard matches and existing files. UpgradeDocuments passes each path to
 * UpgradeDocument and reports back through the optional callbacks in BatchOptions. A stop request
 * is checked before each document, and once seen it marks every remaining document as not started.
 * ReportLine escapes both fields so that each line holds exactly one tab.
 */
#include "upgrade/BatchUpgrade.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "upgrade/DocumentNames.h"
#include "upgrade/DocumentUpgrade.h"
#include "upgrade/UpgradeStatus.h"

namespace upgrade {

// An argument may join several names. A wildcard name adds its sorted matches, and a plain name is
// kept only when it is an existing file. A missing name is dropped without notice, and a file
// named twice is listed twice.
std::vector<std::string> ListDocuments(const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const std::string& joined : names) {
        for (const std::string& name : SplitNames(joined)) {
            if (HasWildcards(name)) {
                for (const std::string& file : FilesMatching(name))
                    paths.push_back(platform::AbsolutePath(file));
            } else if (platform::IsExistingFile(name)) {
                paths.push_back(platform::AbsolutePath(name));
            }
        }
    }
    return paths;
}

BatchSummary UpgradeDocuments(KVQ_LIB& reader, server::OrvanServer& server, const std::vector<std::string>& paths,
                              const BatchOptions& options)
{
    BatchSummary summary;
    summary.documents = paths.size();
    for (std::size_t index = 0; index < paths.size(); ++index) {
        DocumentReport report;
        report.path = paths[index];
        // summary.stopped latches, so a stop flag that is cleared later does not restart the
        // batch. Each remaining document still gets its report and its done callback.
        if (summary.stopped || (options.stop && options.stop->load())) {
            summary.stopped = true;
            report.status = kStatusNotStarted;
            ++summary.notStarted;
        } else {
            if (options.starting)
                options.starting(index);
            UpgradeOptions one;
            one.makeBackup = options.makeBackup;
            if (options.progress)
                one.progress = [&options, index](int percent) { options.progress(index, percent); };
            if (options.beforeBuild)
                one.beforeBuild = [&options, index] { options.beforeBuild(index); };
            report.status = UpgradeDocument(reader, server, report.path, one);
        }
        report.upToDate = IsUpToDate(report.status);
        if (!report.upToDate)
            ++summary.notUpToDate;
        if (options.done)
            options.done(index, report);
    }
    return summary;
}

// Tab, newline, carriage return and backslash become two-character escapes, so "a<TAB>b" is
// written as a\tb. This keeps a path with odd characters from splitting a report line. The
// backslash is escaped too, so that an escape can be told apart from literal text.
std::string EscapeField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ReportLine(const DocumentReport& report)
{
    return EscapeField(report.path) + '\t' + EscapeField(report.status);
}

}  // namespace upgrade
