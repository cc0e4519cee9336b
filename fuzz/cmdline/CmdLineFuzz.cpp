// The command line: any argument vector (the input split at zero bytes, each
// argument UTF-8 made wide text as the program makes it), read by
// CmdLineParser for the start-up verbs, the "/batchup" switches and the
// ".swf" files to list, and the "/batchup" names and patterns taken from the
// command line (BatchUpgradeNames) and listed by the batch upgrade
// (SplitNames, HasWildcards, FilesMatching, ListDocuments) in a folder of
// known files.
//
// Properties: a verb is argument 1 in any letter case, and at most one verb
// holds; "/NOPROGRESS" and "/NOBACKUP" anywhere from argument 1 on clear their
// flags; the batch names are the arguments after "/batchup" but those two; FindArgument gives the first such argument; the listed documents are
// exactly the existing ".swf" files named without wildcards, in their order;
// names split at ":" with nothing empty; every listed batch document is an
// existing file, absolute, and a pattern lists sorted files of its own folder
// whose names match it, none of them hidden unless the pattern says so.

#include "FuzzSupport.h"

#include "core/cmdline/CmdLineParser.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "core/upgrade/BatchUpgrade.h"
#include "core/upgrade/DocumentNames.h"

#include <algorithm>
#include <cstdint>
#include <fnmatch.h>
#include <string>
#include <unistd.h>
#include <vector>

using fuzzsupport::Check;

namespace {

// A folder of known files, made the current folder.
void MakeFiles(const std::string& folder)
{
    for (const char* name : {"a.swf", "B.SWF", "doc.kvq", "old.kvq", ".hidden.kvq", "x*y.kvq", "note.swf.txt",
                             "sub/in.kvq", "sub/deep.swf", "dir.swf/inner.kvq"}) {
        const std::string path = folder + name;
        platform::CreateFolders(platform::FolderOf(path));
        fuzzsupport::WriteFile(path, "file");
    }
    if (::chdir(folder.c_str()) != 0)
        fuzzsupport::Fail("cannot enter the scratch folder");
}

std::u16string Lower(const std::u16string& text)
{
    return common::LowerAscii(text);
}

void CheckVerbs(const std::vector<std::u16string>& arguments)
{
    cmdline::CmdLineParser parser(arguments);
    const std::u16string first = arguments.size() >= 2 ? Lower(arguments[1]) : u"";
    const bool verbs[] = {parser.IsAboutVerb(), parser.IsConfigProxyVerb(), parser.IsNewAdminPassVerb(),
                          parser.IsAdminPageVerb(), parser.IsBatchUpgradeVerb()};
    const char16_t* names[] = {u"/about", u"/configproxy", u"/newadminpass", u"/adminpage", u"/batchup"};
    for (int i = 0; i < 5; ++i)
        Check(verbs[i] == (first == names[i]), "a verb is argument 1 in any letter case");

    const auto find = [&](const std::u16string& text) {
        for (std::size_t i = 1; i < arguments.size(); ++i)
            if (Lower(arguments[i]) == Lower(text))
                return static_cast<int>(i);
        return 0;
    };
    for (const std::u16string& text : {std::u16string(u"/NOPROGRESS"), std::u16string(u"/nobackup"),
                                       arguments.back()})
        Check(parser.FindArgument(text) == find(text), "FindArgument gives the first equal argument");
    if (verbs[4]) {
        Check(parser.CommandLineRecord().showProgress == (find(u"/noprogress") == 0 ? 1 : 0), "/NOPROGRESS");
        Check(parser.CommandLineRecord().makeBackup == (find(u"/nobackup") == 0 ? 1 : 0), "/NOBACKUP");
    }

    std::vector<std::u16string> expected;
    if (first != u"protect")
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::u16string lower = Lower(arguments[i]);
            if (lower.size() < 4 || lower.substr(lower.size() - 4) != u".swf" ||
                arguments[i].find_first_of(u"*?") != std::u16string::npos)
                continue;
            const std::string path = platform::AbsolutePath(platform::Utf16ToUtf8(arguments[i]));
            const std::u16string wide = platform::Utf8ToUtf16(path);
            const std::u16string title = cmdline::CmdLineParser::FileNameOf(wide, true);
            const std::size_t output = cmdline::CmdLineParser::DirectoryOf(wide).size() + title.size() + 5;
            // Paths too long for the record's fields are refused (with a box).
            if (platform::IsExistingFile(path) && wide.size() < core::kPathCapacity && output < core::kPathCapacity)
                expected.push_back(wide);
        }
    Check(parser.TakeFileArguments() == !expected.empty(), "files are listed");
    Check(parser.DocumentCount() == static_cast<int>(expected.size()), "every existing .swf file is listed once");
    for (std::size_t i = 0; i < expected.size(); ++i)
        Check(parser.DocumentPath(static_cast<int>(i)) == expected[i], "the files are listed in their order");
}

void CheckBatchNames(const std::vector<std::u16string>& arguments)
{
    // The names of a "/batchup" line: every argument after the verb but the
    // two switches, in order.
    std::vector<std::string> expected;
    if (arguments.size() >= 2 && Lower(arguments[1]) == u"/batchup")
        for (std::size_t i = 2; i < arguments.size(); ++i)
            if (Lower(arguments[i]) != u"/noprogress" && Lower(arguments[i]) != u"/nobackup")
                expected.push_back(platform::Utf16ToUtf8(arguments[i]));
    Check(upgrade::BatchUpgradeNames(arguments) == expected, "the batch names are the arguments but the switches");

    // Every argument after the first is also tried as names, verb or not.
    std::vector<std::string> joined;
    for (std::size_t i = 2; i < arguments.size(); ++i)
        joined.push_back(platform::Utf16ToUtf8(arguments[i]));
    for (const std::string& text : joined) {
        const std::vector<std::string> names = upgrade::SplitNames(text);
        std::string again;
        for (const std::string& name : names) {
            Check(!name.empty() && name.find(':') == std::string::npos, "names are never empty and hold no \":\"");
            again += name;
        }
        std::string without = text;
        std::erase(without, ':');
        Check(again == without, "names keep every character but the separators");
        for (const std::string& name : names) {
            if (!upgrade::HasWildcards(name))
                continue;
            const std::vector<std::string> files = upgrade::FilesMatching(name);
            Check(std::is_sorted(files.begin(), files.end()) &&
                      std::adjacent_find(files.begin(), files.end()) == files.end(),
                  "a pattern's files are sorted, each once");
            const std::size_t slash = name.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
            const std::string pattern = name.substr(folder.size());
            for (const std::string& file : files) {
                Check(file.rfind(folder, 0) == 0 && file.find('/', folder.size()) == std::string::npos,
                      "a pattern lists files of its own folder");
                const std::string base = file.substr(folder.size());
                Check(platform::IsExistingFile(file) && !platform::IsDirectory(file), "a listed file exists");
                Check(base[0] != '.' || pattern[0] == '.' || pattern[0] == '\\', "hidden files only for a pattern that starts with a dot");
                Check(::fnmatch(pattern.c_str(), base.c_str(), 0) == 0, "a listed name matches the pattern");
            }
        }
    }
    for (const std::string& path : upgrade::ListDocuments(joined))
        Check(!path.empty() && path[0] == '/' && platform::IsExistingFile(path), "batch documents exist");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool made = [] {
        MakeFiles(fuzzsupport::ScratchFolder("cmdline") + "files/");
        return true;
    }();
    (void)made;
    static fuzzsupport::SilentBoxes boxes;
    platform::InstallMessageBoxes(&boxes);

    std::vector<std::u16string> arguments = {u"/usr/bin/jxdwriter"};
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.push_back(platform::Utf8ToUtf16(input.substr(start, end - start)));
        start = end + 1;
    }
    CheckVerbs(arguments);
    CheckBatchNames(arguments);
    return 0;
}
