/*
 * Builds the semicolon-separated rights text from a BuildParams record. Each helper only appends
 * to the caller's string, so the document-id item the caller put there stays at the front. The
 * items go in a fixed order, ending with the date and the writer version. Two steps write back
 * into the params. An upgrade with no build date takes today's date. The writer version offsets
 * take the program file's version, which is cached across calls under a mutex.
 */
#include "core/publish/RightsSummary.h"

#include "platform/Paths.h"
#include "core/server/ServerConfig.h"
#include "core/update/FileVersionInfo.h"

#include <array>
#include <mutex>
#include <sys/stat.h>

namespace core {
namespace {

// "custom text. " and/or "custom image.", or "none" when there is neither.
std::string WatermarkPart(const char* text, const char* image)
{
    // Only the first character is tested, so an empty C string counts as absent. With both present
    // the part reads "custom text. custom image.".
    const bool hasText = text[0] != 0;
    const bool hasImage = image[0] != 0;
    if (!hasText && !hasImage)
        return "none";
    std::string part;
    if (hasText)
        part += "custom text. ";
    if (hasImage)
        part += "custom image.";
    return part;
}

// The four 16-bit numbers of the program file's version, most significant
// first; nothing when the program file's version block cannot be read.
// The program file's version, read once per process: the file is large and
// its version does not change while it runs. A program path set anew (or a
// file replaced in place) is read again.
std::optional<std::array<std::uint32_t, 4>> ProgramFileVersion()
{
    // The cache key is path, device, inode and modification time together, so a file replaced at
    // the same path changes the inode or time and is read again.
    struct Cached {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        std::optional<std::array<std::uint32_t, 4>> version;
    };
    // Function-local statics are shared by every caller. The mutex guards only the cache, not the
    // stat call above it.
    static std::mutex lock;
    static std::optional<Cached> cached;

    const std::string path = platform::ProgramPath();
    struct stat st {};
    // A program file that cannot be stat'ed gives no version and leaves the cache as it was.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    const std::lock_guard<std::mutex> guard(lock);
    if (cached && cached->path == path && cached->device == st.st_dev && cached->inode == st.st_ino &&
        cached->modified.tv_sec == st.st_mtim.tv_sec && cached->modified.tv_nsec == st.st_mtim.tv_nsec)
        return cached->version;
    // A failed read is cached too, with the version left empty, so an unreadable file is not read
    // again until one of the key fields changes.
    Cached fresh{path, st.st_dev, st.st_ino, st.st_mtim, std::nullopt};
    update::FileVersionInfo info;
    if (info.ReadVersion(path))
        fresh.version = std::array<std::uint32_t, 4>{
            static_cast<std::uint32_t>(info.Major()), static_cast<std::uint32_t>(info.Minor()),
            static_cast<std::uint32_t>(info.Release()), static_cast<std::uint32_t>(info.Build())};
    cached = fresh;
    return fresh.version;
}

std::string VersionText(const std::uint32_t (&version)[4])
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

void AppendPrinting(const BuildParams& params, std::string& text)
{
    // A document that may not be printed gets only this item. The system, limit and depletion
    // phrases are written only when printing is allowed.
    if (params.printAllowed == 0) {
        text += "Print: no;";
        return;
    }
    // Value 0 means all systems, while '1' and '2' are characters. Any other value writes no
    // system item and goes straight on to the limit phrase.
    switch (params.printSystems) {
    case 0:
        text += "Print: yes (all);";
        break;
    case '1':
        text += "Print: yes (win);";
        break;
    case '2':
        text += "Print: yes (mac);";
        break;
    default:
        break;
    }
    text += params.printLimited != 0 ? "Print: limited. " : "Print: unlimited. ";
    // With noAccessAfterPrints 1 the limit phrase continues the same item, as in "Print: limited.
    // (no access after print copies depleted);". Otherwise the bare ";" closes it.
    text += params.noAccessAfterPrints == 1 ? "(no access after print copies depleted);" : ";";
}

void AppendDisplay(const BuildParams& params, std::string& text)
{
    text += "Display settings: ";
    if (params.fullScreen != 0)
        text += "full screen. ";
    // viewerSize packs the width in the low 16 bits and the height in the high 16: 0x02580320
    // prints "800x600". A value of 0 writes no size phrase.
    if (params.viewerSize != 0)
        text += "viewer size :" + std::to_string(params.viewerSize & 0xFFFF) + "x" +
                std::to_string(params.viewerSize >> 16) + ".";
    text += "page view: ";
    // An unknown page view leaves "page view: " with no value, whereas an unknown page size falls
    // through to "custom size. ".
    switch (params.pageView) {
    case 1:
        text += "single page. ";
        break;
    case 0:
        text += "continuous. ";
        break;
    case 2:
        text += "facing. ";
        break;
    default:
        break;
    }
    text += "page size: ";
    switch (params.pageSize) {
    case 0:
        text += "actual size. ";
        break;
    case 1:
        text += "fit page. ";
        break;
    case 2:
        text += "fit width. ";
        break;
    default:
        text += "custom size. ";
        break;
    }
    text += "default page: " + std::to_string(params.firstPage) + ". ";
    if (params.hideBookmarks == 1)
        text += "hide bookmarks. ";
    if (params.enforceDisplay == 1)
        text += "enforced settings. ";
    // All display phrases form one item, closed here.
    text += ";";
}

// Takes the program's own version into offsets 1408-1420 and appends the
// writer item; with the upgrade marker also the version the document was
// made with. Nothing when the program's version cannot be read.
void AppendWriterVersion(BuildParams& params, std::string& text, bool upgrade)
{
    const auto version = ProgramFileVersion();
    if (!version)
        return;
    // The previous version text must be taken before the loop below overwrites writerVersion. A
    // first element of 0 means no earlier version was recorded, so no upgrade phrase is made.
    const std::string previous =
        params.writerVersion[0] > 0 ? " (upgrade from v" + VersionText(params.writerVersion) + ");" : std::string();
    // This writes back into params, so the caller's record carries the program's version once the
    // summary is composed.
    for (std::size_t i = 0; i < 4; ++i)
        params.writerVersion[i] = (*version)[i];
    text += "Writer: v" + VersionText(params.writerVersion);
    if (upgrade)
        text += previous;
}

}  // namespace

void ComposeRightsSummary(std::string_view publisherIdentity, BuildParams& params, std::string& text, bool upgrade,
                          std::optional<UtcDate> today)
{
    text += "Publisher: " + server::PublisherDisplayName(publisherIdentity) + ";";
    AppendPrinting(params, text);
    text += params.screenCaptureAllowed == '1' ? "Clipboard apps: allow;" : "Clipboard apps: not allowed;";
    text += params.viewsAllowed < 1 ? "Views: unlimited;" : "Views: limited;";
    text += params.thinClientAllowed == '1' ? "Thin client env.: allow;" : "Thin client env.: not allowed;";
    if (params.enhancedScreenProtection == '1')
        text += "Enhanced screen protection.: yes;";
    text += params.macDisallowed != 0 ? "Macintosh use: no;" : "Macintosh use: yes;";
    text += "View Watermark: " + WatermarkPart(params.viewText, params.viewImagePath) + ";";
    if (const PrintWatermarkParams* print = PrintBlockOf(params))
        text += "Print Watermark: " + WatermarkPart(print->printText, print->printImagePath) + ";";
    AppendDisplay(params, text);
    // This runs before the date item so that the filled-in date is the one printed. Without the
    // upgrade marker the stored date is printed unchanged.
    if (upgrade && params.buildYear == 0)
        SetBuildDate(params, today ? *today : TodayUtc());
    // buildYear is stored as years since 2000 and printed with 2000 added.
    text += "Date: " + std::to_string(params.buildMonth) + "-" + std::to_string(params.buildDay) + "-" +
            std::to_string(params.buildYear + 2000) + " (mm-dd-yyyy);";
    // This may append nothing when the program's version cannot be read, which leaves only the
    // closing ";" below.
    AppendWriterVersion(params, text, upgrade);
    text += ";";
}

}  // namespace core
