#include "core/upgrade/BatchUpgrade.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "core/upgrade/DocumentNames.h"
#include "core/upgrade/DocumentUpgrade.h"
#include "core/upgrade/UpgradeStatus.h"

#include <sys/stat.h>

namespace upgrade {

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

namespace {

// True when both names reach the same file (links included).
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

BatchSummary UpgradeDocuments(ReaderLibrary& reader, server::OrvanServer& server, const std::vector<std::string>& paths,
                              const BatchOptions& options)
{
    BatchSummary summary;
    summary.documents = paths.size();
    const auto stopAsked = [&options] { return options.stop && options.stop->load(); };
    // While one document is built, the next is read: deciphering it takes
    // the time the builder leaves the other processor. A document listed
    // twice is read at its own turn, after the first build.
    PreparedDocument next;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        DocumentReport report;
        report.path = paths[index];
        if (summary.stopped || stopAsked()) {
            summary.stopped = true;
            next.reset();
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
            const PreparedDocument current = next ? std::move(next) : PrepareUpgrade(reader, server, report.path);
            const auto readNext = [&] {
                if (index + 1 < paths.size() && !stopAsked() && !SameFile(paths[index + 1], report.path))
                    next = PrepareUpgrade(reader, server, paths[index + 1]);
            };
            report.status = FinishUpgrade(*current, server, one, readNext);
            // A file that is no protected document at all says so, rather
            // than that its information could not be read.
            if (report.status == kStatusLoadInfoError) {
                std::string plain = DocumentStatus(report.path);
                if (IsNotProtected(plain)) {
                    report.status = std::move(plain);
                    report.notProtected = true;
                }
            }
        }
        report.upToDate = IsUpToDate(report.status);
        if (report.notProtected)
            ++summary.notProtected;
        else if (!report.upToDate)
            ++summary.notUpToDate;
        if (options.done)
            options.done(index, report);
    }
    return summary;
}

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
