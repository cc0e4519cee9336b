/*
 * Turns the process's arguments into verbs, options and a list of documents to publish. Arguments
 * come from /proc/self/cmdline or from the caller as UTF-16 text; index 0 is the program, a verb
 * counts only at index 1, and options are looked for anywhere after it, all compared in lower
 * ASCII case. Each existing .swf argument becomes a DocumentSettings record taken from the shared
 * template, with its own source path, title, output path beside it and size text. Records can
 * later be removed, read or given another record's settings. Both constructors run Init once the
 * arguments are set.
 */
#include "core/cmdline/CmdLineParser.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <sstream>

namespace cmdline {
namespace {

std::string Narrow(std::u16string_view text)
{
    return platform::Utf16ToUtf8(text);
}

}  // namespace

std::vector<std::u16string> ProcessArguments()
{
    std::vector<std::u16string> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        // Arguments are separated by NUL bytes. The trailing NUL after the last one moves start to
        // the end, so no empty argument is added for it, but two NULs in a row still give an empty
        // argument.
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(platform::Utf8ToUtf16(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return arguments;
}

CmdLineParser::CmdLineParser()
{
    // If reading the arguments throws, the error is shown and m_arguments stays empty, so no verb
    // or file argument is found later.
    try {
        m_arguments = ProcessArguments();
    } catch (const std::exception& e) {
        platform::ShowMessage(e.what(), "CmdLine Parser init", platform::MsgIcon::Error);
    }
    Init();
}

CmdLineParser::CmdLineParser(std::vector<std::u16string> arguments) : m_arguments(std::move(arguments))
{
    Init();
}

void CmdLineParser::Init()
{
    // Both structures start all zero; only showProgress and makeBackup then default to on.
    core::ZeroFill(m_commandLine);
    core::ZeroFill(m_template);
    m_commandLine.showProgress = 1;
    m_commandLine.makeBackup = 1;
    m_commandLine.overwriteAll = 0;
}

CmdLineParser::~CmdLineParser() = default;

bool CmdLineParser::IsVerb(std::u16string_view verb) const
{
    return m_arguments.size() >= 2 && common::LowerAscii(m_arguments[1]) == verb;
}

bool CmdLineParser::IsAboutVerb() const
{
    return IsVerb(u"/about");
}

bool CmdLineParser::IsConfigProxyVerb() const
{
    return IsVerb(u"/configproxy");
}

bool CmdLineParser::IsBatchUpgradeVerb()
{
    if (!IsVerb(u"/batchup"))
        return false;
    // A flag switches its setting off: /NOPROGRESS present gives showProgress 0, absent gives 1.
    m_commandLine.showProgress = FindArgument(u"/NOPROGRESS") == 0 ? 1 : 0;
    m_commandLine.makeBackup = FindArgument(u"/NOBACKUP") == 0 ? 1 : 0;
    return true;
}

bool CmdLineParser::IsNewAdminPassVerb() const
{
    return IsVerb(u"/newadminpass");
}

bool CmdLineParser::IsAdminPageVerb() const
{
    return IsVerb(u"/adminpage");
}

// Returns the index of the first argument after the program that matches in any ASCII case. It
// returns 0 when nothing matches, which no real match can return.
int CmdLineParser::FindArgument(std::u16string_view text) const
{
    const std::u16string wanted = common::LowerAscii(text);
    for (std::size_t i = 1; i < m_arguments.size(); ++i)
        if (common::LowerAscii(m_arguments[i]) == wanted)
            return static_cast<int>(i);
    return 0;
}

bool CmdLineParser::TakeFileArguments()
{
    // A first argument of "protect" makes every file argument count for nothing.
    if (m_arguments.size() >= 2 && common::LowerAscii(m_arguments[1]) == u"protect")
        return false;
    bool templateShared = false;
    for (std::size_t i = 1; i < m_arguments.size(); ++i) {
        const std::u16string& argument = m_arguments[i];
        const std::u16string lower = common::LowerAscii(argument);
        const std::size_t dot = lower.rfind(u'.');
        // Only names ending in .swf in any letter case are taken, so "movie.SWF" is accepted and
        // "movie.swf.bak" is not.
        if (dot == std::u16string::npos || lower.substr(dot) != u".swf")
            continue;
        if (argument.find_first_of(u"*?") != std::u16string::npos)
            continue;
        // Names are looked up as typed: this file system tells letter case apart.
        const std::u16string path = platform::Utf8ToUtf16(platform::AbsolutePath(Narrow(argument)));
        if (!IsExistingFile(path))
            continue;
        // The template stays as it is while the arguments are listed.
        templateShared = AddDocument(path, templateShared) >= 0 || templateShared;
    }
    // This also counts documents listed before this call.
    return m_documentCount > 0;
}

int CmdLineParser::AddDocument(std::u16string_view path)
{
    return AddDocument(path, false);
}

int CmdLineParser::AddDocument(std::u16string_view path, bool templateUnchanged)
{
    // For "/home/a/movie.swf" the title is "movie" and the output is "/home/a/movie.jxd".
    const std::u16string title = FileNameOf(path, true);
    const std::u16string output = DirectoryOf(path) + u"/" + title + u".jxd";
    // Each of the three strings must leave room in its fixed field. A length of kPathCapacity or
    // more is refused with a warning and -1, and nothing is listed.
    if (path.size() >= core::kPathCapacity || output.size() >= core::kPathCapacity ||
        title.size() >= core::kPathCapacity) {
        platform::ShowMessage("The document cannot be listed: its path is longer than " +
                                  std::to_string(core::kPathCapacity - 1) + " characters.\n" + Narrow(path),
                              platform::ApplicationTitle(), platform::MsgIcon::Warning);
        return -1;
    }
    if (m_documentCount >= m_documents.Capacity()) {
        platform::ShowMessage("The document cannot be listed: the list holds " +
                                  std::to_string(m_documents.Capacity()) + " documents already.\n" + Narrow(path),
                              platform::ApplicationTitle(), platform::MsgIcon::Warning);
        return -1;
    }
    // A failed fill is reported as running out of memory, and the count is left unchanged.
    if (!m_documents.Fill(m_documentCount, m_template, templateUnchanged))
        throw std::bad_alloc();
    core::DocumentSettings& record = m_documents[m_documentCount];
    core::SetWideField(record.sourcePath, path);
    core::SetWideField(record.title, title);
    core::SetWideField(record.outputPath, output);
    core::SetNarrowField(record.sizeText, FileSizeText(path));
    ++m_documentCount;
    return m_documentCount - 1;
}

void CmdLineParser::RemoveDocument(int index)
{
    if (index < 0 || index >= m_documentCount)
        return;
    m_documents.Remove(index, m_documentCount);
    --m_documentCount;
}

void CmdLineParser::CopyDocumentSettings(int target, int source)
{
    // Out-of-range indexes and copying a record onto itself are ignored.
    if (target < 0 || source < 0 || target >= m_documentCount || source >= m_documentCount || target == source)
        return;
    core::DocumentSettings& t = m_documents[target];
    char16_t sourcePath[core::kPathCapacity];
    char16_t outputPath[core::kPathCapacity];
    char16_t title[core::kPathCapacity];
    char sizeText[core::kSizeTextCapacity];
    // The target keeps its own identity: its paths, title and size text are saved, the whole
    // source record is copied over it, and the saved fields are then put back.
    std::memcpy(sourcePath, t.sourcePath, sizeof sourcePath);
    std::memcpy(outputPath, t.outputPath, sizeof outputPath);
    std::memcpy(title, t.title, sizeof title);
    std::memcpy(sizeText, t.sizeText, sizeof sizeText);
    std::memcpy(&t, &m_documents[source], sizeof t);
    std::memcpy(t.sourcePath, sourcePath, sizeof sourcePath);
    std::memcpy(t.outputPath, outputPath, sizeof outputPath);
    std::memcpy(t.title, title, sizeof title);
    std::memcpy(t.sizeText, sizeText, sizeof sizeText);
}

std::u16string CmdLineParser::DocumentPath(int index) const
{
    return core::WideField(Document(index).sourcePath);
}

core::DocumentSettings& CmdLineParser::Document(int index)
{
    // Unlike RemoveDocument, a bad index here throws std::out_of_range.
    if (index < 0 || index >= m_documentCount)
        throw std::out_of_range("document index out of range");
    return m_documents[index];
}

const core::DocumentSettings& CmdLineParser::Document(int index) const
{
    if (index < 0 || index >= m_documentCount)
        throw std::out_of_range("document index out of range");
    return m_documents[index];
}

bool CmdLineParser::IsExistingFile(std::u16string_view path)
{
    // An empty path is never an existing file.
    return !path.empty() && platform::IsExistingFile(Narrow(path));
}

std::u16string CmdLineParser::DirectoryOf(std::u16string_view path)
{
    // Returns an empty string when there is no slash. "/x.swf" also gives an empty string, because
    // the slash is at 0.
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

std::u16string CmdLineParser::FileNameOf(std::u16string_view path, bool withoutExtension)
{
    const std::size_t slash = path.rfind(u'/');
    // Only the part after the last slash is searched for a dot. "a.b/c.tar.swf" with the extension
    // dropped gives "c.tar", and ".swf" gives an empty name.
    std::u16string name(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    if (withoutExtension) {
        const std::size_t dot = name.rfind(u'.');
        if (dot != std::u16string::npos)
            name.resize(dot);
    }
    return name;
}

std::string CmdLineParser::ByteSizeText(std::uint64_t size)
{
    if (size < 1024)
        return std::to_string(size) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // The value is in KB at once. It moves up one unit while it reads 1000 or more, stopping at
    // EB, so 1,024,000 bytes is 1000 KB and becomes 0.97 MB.
    double value = static_cast<double>(size) / 1024.0;
    int unit = 0;
    while (value >= 1000.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits, cut rather than rounded (1023 bytes short of a
    // unit never reads as the next unit).
    char text[32];
    // Truncating keeps 1,048,575 bytes at "0.99 MB" and never "1.00 MB". 1536 bytes gives "1.50
    // KB", and the largest 64-bit size gives "16.0 EB".
    if (value < 10.0)
        std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(static_cast<long long>(value * 100.0)) / 100.0,
                      kUnits[unit]);
    else if (value < 100.0)
        std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(static_cast<long long>(value * 10.0)) / 10.0,
                      kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(value), kUnits[unit]);
    return text;
}

std::string CmdLineParser::FileSizeText(std::u16string_view path)
{
    const std::optional<std::uint64_t> size = platform::FileSize(Narrow(path));
    // A size that cannot be read is shown as "unknown" instead of failing the listing.
    return size ? ByteSizeText(*size) : std::string("unknown");
}

}  // namespace cmdline
