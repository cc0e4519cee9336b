/*
 * Builds the fixtures the core tests share: a copy of the running test program with its version
 * fields rewritten, scoped redirections of the program path and of XDG_STATE_HOME, a size-limited
 * tmpfs mount and a fully filled settings record. ScopedProgramVersion puts back the previous
 * program path and ScopedTmpfs unmounts in their destructors, so each must outlive the calls that
 * depend on it.
 */
#include "CoreTestSupport.h"

#include "platform/Paths.h"
#include "core/update/FileVersionInfo.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/mount.h>

namespace coretest {
namespace {

// Writes value little-endian into four bytes already present at at; the string is not grown, so at
// + 4 must not exceed its size.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string U32Bytes(std::uint32_t value)
{
    std::string bytes(4, '\0');
    PutU32(bytes, 0, value);
    return bytes;
}

}  // namespace

void WriteProgramWithVersion(const std::string& path, std::uint16_t major, std::uint16_t minor,
                             std::uint16_t release, std::uint16_t build)
{
    // Reading the program's own version first gives the exact 16 bytes to search for, so patching
    // needs no parsing of the file's sections.
    update::FileVersionInfo own;
    if (!own.ReadVersion("/proc/self/exe"))
        throw std::runtime_error("the test program has no version block");
    // Signature, structure version, file version: the start of the fixed file
    // information, found once in the version section.
    const std::string pattern = U32Bytes(update::FileVersionInfo::kSignature) + U32Bytes(own.Fixed().strucVersion) +
                                U32Bytes(own.Fixed().fileVersionMS) + U32Bytes(own.Fixed().fileVersionLS);
    std::string program = testsupport::ReadFile("/proc/self/exe");
    const std::size_t at = program.find(pattern);
    // Both a missing and a repeated pattern throw, since either leaves the place to patch
    // ambiguous.
    if (at == std::string::npos || program.find(pattern, at + 1) != std::string::npos)
        throw std::runtime_error("the version block of the test program cannot be found");
    const std::uint32_t ms = static_cast<std::uint32_t>(major) << 16 | minor;
    const std::uint32_t ls = static_cast<std::uint32_t>(release) << 16 | build;
    PutU32(program, at + 8, ms);
    PutU32(program, at + 12, ls);
    PutU32(program, at + 16, ms);  // product version
    PutU32(program, at + 20, ls);
    testsupport::WriteFile(path, program);
}

// Delegating first writes the placeholder and switches the program path; the versioned copy then
// overwrites the placeholder at the same path.
ScopedProgramVersion::ScopedProgramVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                                           std::uint16_t build)
    : ScopedProgramVersion()
{
    WriteProgramWithVersion(m_path, major, minor, release, build);
}

// m_folder is declared before m_path, so the folder exists when File names the copy; the path in
// effect before is kept for the destructor.
ScopedProgramVersion::ScopedProgramVersion() : m_path(m_folder.File("jxdwriter")), m_previous(platform::ProgramPath())
{
    testsupport::WriteFile(m_path, "no version block here");
    platform::SetProgramPath(m_path);
}

ScopedProgramVersion::~ScopedProgramVersion()
{
    platform::SetProgramPath(m_previous);
}

// m_folder is built before m_state, so XDG_STATE_HOME names an existing folder; the log's own
// subfolders are not made here.
ScopedLog::ScopedLog() : m_state("XDG_STATE_HOME", m_folder.Path()) {}

std::string ScopedLog::Path() const
{
    return m_folder.File("Orvanta/JXDWriter/jxdwriter.log");
}

std::string ScopedLog::Texts() const
{
    // Matches a stamp such as 2024-03-05T19:37:09+05:30 plus a tab at the start of a line; the
    // suffix after the match is the logged text.
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\t)");
    const std::string log = testsupport::ReadFile(Path());
    std::string texts;
    std::size_t start = 0;
    // Lines end in "\r\n"; each complete line is output with "\n", and whatever follows the last
    // "\r\n" is appended unchanged, so an unterminated last line still shows in a comparison.
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
        std::smatch match;
        texts += (std::regex_search(line, match, stamp) ? match.suffix().str() : line) + "\n";
    }
    return texts + log.substr(start);
}

ScopedTmpfs::ScopedTmpfs(const std::string& folder, std::uint64_t sizeBytes) : m_folder(folder)
{
    std::error_code ignored;
    // Errors are ignored because a failing mount below reports its reason through errno.
    std::filesystem::create_directories(folder, ignored);
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    // The size option caps the file system, so writes fail once it is full; MS_NOSUID and MS_NODEV
    // keep setuid bits and device files from taking effect on it.
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!m_mounted)
        m_why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

ScopedTmpfs::~ScopedTmpfs()
{
    // MNT_DETACH detaches lazily, so a file still open under the folder does not make the unmount
    // fail.
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

core::DocumentSettings FullRecord()
{
    using namespace core;
    DocumentSettings d;
    // Zeroing first leaves every field not set below, and any padding, at zero.
    ZeroFill(d);
    SetWideField(d.sourcePath, u"/docs/in.swf");
    SetWideField(d.outputPath, u"/docs/in.jxd");
    SetNarrowField(d.sizeText, "1.2 MB");
    d.macDisallowed = 1;
    d.showProgress = 1;
    d.printLimit = 7;
    d.printSystems = 2;
    d.printAllowed = 1;
    d.noAccessAfterPrints = 1;
    d.viewLimit = 25;
    SetWideField(d.splashImagePath, u"/img/spläsh.png");
    // Two four-line groups of two names, an id and a selected flag, so only 4711 is selected.
    SetNarrowField(d.publicationsText, "Daily\r\nNews\r\n4711\r\n1\r\nWeekly\r\nMore\r\n815\r\n0\r\n");
    d.expiryDate = 0;
    d.validityDays = -1;
    SetNarrowField(d.unauthorisedMessage, "Stop.\r\nAsk us first.");
    d.thinClientAllowed = 1;
    d.screenCaptureAllowed = 1;
    d.viewTextBehind = 1;
    d.printWatermarkOn = 1;
    d.viewWatermarkOn = 1;
    d.viewTextNotOnFirstPage = 1;
    d.viewTextOn = 1;
    SetNarrowField(d.viewText, "%UserName% %DateTime%");
    d.viewTextOpacity = 120;
    d.viewTextPosition = 11;
    d.viewTextColour = 0x00112233;
    d.viewBackColour = 0x00445566;
    d.viewBackTransparent = 0;
    SetWideField(d.viewImagePath, u"/img/view.png");
    d.viewImagePosition = 6;
    d.viewImageOpacity = 200;
    d.overwriteAll = 1;
    d.enhancedScreenProtection = 1;
    d.makeBackup = 1;
    SetNarrowField(d.viewFontName, "Arial");
    d.viewAddUserName = 1;
    d.viewAddDateTime = 1;
    d.viewWordWrap = 1;
    d.viewFontStyle = 9;
    d.viewFontCharset = 204;
    d.viewFontSize = 14;
    d.viewFontHeight = -19;
    d.viewImageOn = 1;
    SetWideField(d.title, u"Title");
    d.viewLimitOn = 1;
    d.accessChoice = 2;
    d.viewCustomPlacementOn = 1;
    d.viewCustomPlacement[0] = 1;
    d.viewCustomPlacement[1] = -2;
    d.viewCustomPlacement[2] = 3;
    d.viewCustomPlacement[3] = -4;
    d.viewImageBehind = 1;
    d.viewImageNotOnFirstPage = 1;
    d.printTextBehind = 1;
    d.printImageBehind = 1;
    d.printTextNotOnFirstPage = 1;
    d.printImageNotOnFirstPage = 1;
    d.printTextOn = 1;
    SetNarrowField(d.printText, "Printed by %UserName%");
    d.printTextOpacity = 90;
    d.printTextPosition = 10;
    d.printTextColour = 0x00778899;
    d.printBackColour = 0x00AABBCC;
    d.printBackTransparent = 1;
    SetWideField(d.printImagePath, u"/img/print.jpg");
    d.printImagePosition = 5;
    d.printImageOpacity = 60;
    SetNarrowField(d.printFontName, "Courier New");
    d.printWordWrap = 1;
    d.printFontStyle = 6;
    d.printFontCharset = 1;
    d.printFontSize = 10;
    d.printFontHeight = -13;
    d.printImageOn = 1;
    d.printCustomPlacementOn = 1;
    d.printCustomPlacement[0] = 10;
    d.printCustomPlacement[1] = 20;
    d.printCustomPlacement[2] = -30;
    d.printCustomPlacement[3] = 40;
    d.fullScreen = 1;
    d.pageView = 2;
    d.viewerSizeOn = 1;
    d.viewerWidth = 1024;
    d.viewerHeight = 768;
    d.pageSize = 3;
    d.zoomPercent = 150;
    d.firstPage = 3;
    d.hideBookmarks = 1;
    d.enforceDisplay = 1;
    SetNarrowField(d.viewerLogoLink, "https://pub.example/logo.jpg");
    d.expireAfterDays = 30;
    return d;
}

}  // namespace coretest
