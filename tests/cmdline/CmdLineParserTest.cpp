/*
 * Google Test cases for CmdLineParser. They cover how verbs are recognised, how the batch switches
 * set the run flags, and how file arguments become document records. They also cover path limits,
 * non-ASCII paths, removal and copying of settings, the path and size helpers, and how each
 * document keeps its own copy of the template. Every parser gets an argument list whose index 0 is
 * a fixed program path, like a real command line. File tests write into a TempDir, and message
 * boxes are captured by ScriptedMessageBoxes instead of being shown.
 */
#include "core/cmdline/CmdLineParser.h"

#include "platform/MessageBox.h"
#include "platform/Utf.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using cmdline::CmdLineParser;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using testsupport::TempDir;

namespace {

// Puts a program path at index 0, so argument indexes in the tests match a real command line.
std::vector<std::u16string> Args(std::initializer_list<std::string> list)
{
    std::vector<std::u16string> args{u"/usr/bin/jxdwriter"};
    for (const std::string& a : list)
        args.push_back(Utf8ToUtf16(a));
    return args;
}

std::string Source(const CmdLineParser& p, int i)
{
    return Utf16ToUtf8(p.DocumentPath(i));
}

}  // namespace

// A verb counts only as the first argument after the program and only as a whole word in any case.
// "/ConfigProxy" matches, "/aboutx" does not, and "/about" after a file name does not.
TEST(CmdLineParser, VerbsAreWholeLowerCasedFirstArguments)
{
    const struct {
        std::initializer_list<std::string> args;
        bool about, proxy, batch, pass, page;
    } cases[] = {
        {{"/about"}, true, false, false, false, false},
        {{"/ABOUT"}, true, false, false, false, false},
        {{"/aboutx"}, false, false, false, false, false},
        {{"a.swf", "/about"}, false, false, false, false, false},
        {{"/ConfigProxy"}, false, true, false, false, false},
        {{"/batchup", "*.kvq"}, false, false, true, false, false},
        {{"/newadminpass"}, false, false, false, true, false},
        {{"/adminpage"}, false, false, false, false, true},
        {{}, false, false, false, false, false},
    };
    // Each case builds a new parser, so no case depends on the one before it.
    for (const auto& c : cases) {
        CmdLineParser p(Args(c.args));
        EXPECT_EQ(p.IsAboutVerb(), c.about);
        EXPECT_EQ(p.IsConfigProxyVerb(), c.proxy);
        EXPECT_EQ(p.IsBatchUpgradeVerb(), c.batch);
        EXPECT_EQ(p.IsNewAdminPassVerb(), c.pass);
        EXPECT_EQ(p.IsAdminPageVerb(), c.page);
    }
}

TEST(CmdLineParser, BatchUpgradeSwitchesSetTheRunFlags)
{
    CmdLineParser both(Args({"/batchup", "*.kvq", "/nobackup", "/NoProgress"}));
    EXPECT_EQ(both.CommandLineRecord().showProgress, 1);  // set at construction
    // The switches are applied when IsBatchUpgradeVerb is called, not at construction, which is
    // why showProgress changes between the two checks.
    ASSERT_TRUE(both.IsBatchUpgradeVerb());
    EXPECT_EQ(both.CommandLineRecord().showProgress, 0);
    EXPECT_EQ(both.CommandLineRecord().makeBackup, 0);
    EXPECT_EQ(both.CommandLineRecord().overwriteAll, 0);

    CmdLineParser none(Args({"/batchup"}));
    ASSERT_TRUE(none.IsBatchUpgradeVerb());
    EXPECT_EQ(none.CommandLineRecord().showProgress, 1);
    EXPECT_EQ(none.CommandLineRecord().makeBackup, 1);

    // FindArgument compares in any case and counts the program as index 0. It returns 0 for a
    // missing argument, which can never be a real match.
    EXPECT_EQ(both.FindArgument(u"/NOBACKUP"), 3);
    EXPECT_EQ(both.FindArgument(u"/missing"), 0);
}

// Four documents are expected. A file name in any case is kept, as is a name with two dots and the
// same file a second time. The .pdf, the missing file, the unexpanded pattern and the folder are
// all skipped.
TEST(CmdLineParser, TakesExistingSwfFilesAsTyped)
{
    TempDir dir;
    for (const char* name : {"a.swf", "b.SWF", "c.pdf", "film.v2.swf"})
        testsupport::WriteFile(dir.File(name), "data");
    CmdLineParser p(Args({dir.File("a.swf"), dir.File("b.SWF"), dir.File("c.pdf"), dir.File("missing.swf"),
                          dir.File("*.swf"), dir.Path(), dir.File("a.swf"), dir.File("film.v2.swf")}));
    ASSERT_TRUE(p.TakeFileArguments());
    ASSERT_EQ(p.DocumentCount(), 4);
    EXPECT_EQ(Source(p, 0), dir.File("a.swf"));
    EXPECT_EQ(Source(p, 1), dir.File("b.SWF"));
    EXPECT_EQ(Source(p, 2), dir.File("a.swf"));  // the same file twice is listed twice
    // The title drops only the last extension, so "film.v2.swf" gives "film.v2".
    EXPECT_EQ(Utf16ToUtf8(core::WideField(p.Document(3).title)), "film.v2");
    EXPECT_EQ(Utf16ToUtf8(core::WideField(p.Document(3).outputPath)), dir.File("film.v2.jxd"));
}

TEST(CmdLineParser, ProtectAsFirstArgumentListsNothing)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("a.swf"), "x");
    // A first argument of "protect" makes TakeFileArguments report false and list no files, even
    // an existing one.
    CmdLineParser p(Args({"protect", dir.File("a.swf")}));
    EXPECT_FALSE(p.TakeFileArguments());
    EXPECT_EQ(p.DocumentCount(), 0);
}

TEST(CmdLineParser, RelativePathsBecomeAbsolute)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("rel.swf"), "x");
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    // The relative name is resolved against the working directory at the time TakeFileArguments
    // runs.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    CmdLineParser p(Args({"rel.swf"}));
    const bool taken = p.TakeFileArguments();
    // The old directory is restored before the assertions, so a failure does not leave later tests
    // in the temporary folder.
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(Source(p, 0), dir.File("rel.swf"));
    EXPECT_EQ(Utf16ToUtf8(core::WideField(p.Document(0).outputPath)), dir.File("rel.jxd"));
}

TEST(CmdLineParser, AddDocumentCopiesTheTemplateAndSetsItsOwnFields)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("film.swf"), std::string(1500, 'x'));
    CmdLineParser p(Args({}));
    p.TemplateRecord().printLimit = 7;
    core::SetNarrowField(p.TemplateRecord().viewText, "Confidential");
    // The new record is a copy of the template with its own title, output path and size text. 1500
    // bytes / 1024 = 1.46 KB.
    const int i = p.AddDocument(Utf8ToUtf16(dir.File("film.swf")));
    ASSERT_EQ(i, 0);
    const core::DocumentSettings& d = p.Document(0);
    EXPECT_EQ(d.printLimit, 7);
    EXPECT_EQ(core::NarrowField(d.viewText), "Confidential");
    EXPECT_EQ(Utf16ToUtf8(core::WideField(d.title)), "film");
    EXPECT_EQ(Utf16ToUtf8(core::WideField(d.outputPath)), dir.File("film.jxd"));
    EXPECT_EQ(core::NarrowField(d.sizeText), "1.46 KB");

    // A file that does not exist is still added, with size "unknown". A name without an extension
    // gets ".jxd" appended.
    EXPECT_EQ(p.AddDocument(u"/docs/README"), 1);
    EXPECT_EQ(Utf16ToUtf8(core::WideField(p.Document(1).title)), "README");
    EXPECT_EQ(Utf16ToUtf8(core::WideField(p.Document(1).outputPath)), "/docs/README.jxd");
    EXPECT_EQ(core::NarrowField(p.Document(1).sizeText), "unknown");
}

TEST(CmdLineParser, APathThatDoesNotFitIsRefusedWithAMessage)
{
    platform::ScriptedMessageBoxes boxes;
    platform::ScopedMessageBoxes scope(boxes);
    CmdLineParser p(Args({}));
    // The path is 1 + 250 + 9 = 260 characters, one over the limit. It is refused with exactly one
    // message and nothing is added.
    const std::u16string longPath = u"/" + std::u16string(250, u'd') + u"/film.swf";
    EXPECT_EQ(p.AddDocument(longPath), -1);
    EXPECT_EQ(p.DocumentCount(), 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.LastText().find("longer than 259 characters"), std::string::npos);
    // A path that fits but whose output name would not (".swf" becomes ".jxd",
    // same length) is listed.
    EXPECT_EQ(p.AddDocument(u"/" + std::u16string(250, u'd') + u"/f.swf"), 0);
}

// Characters outside ASCII survive in both the path and the title unchanged.
TEST(CmdLineParser, NonAsciiPathsAreKeptAsTyped)
{
    CmdLineParser p(Args({}));
    const std::u16string path = u"/docs/\u00e9t\u00e9 \u6587\u4ef6.swf";
    ASSERT_EQ(p.AddDocument(path), 0);
    EXPECT_EQ(p.DocumentPath(0), path);
    EXPECT_EQ(core::WideField(p.Document(0).title), u"\u00e9t\u00e9 \u6587\u4ef6");
}

TEST(CmdLineParser, RemoveAndCopySettings)
{
    CmdLineParser p(Args({}));
    for (const char16_t* path : {u"/d/a.swf", u"/d/b.swf", u"/d/c.swf"})
        p.AddDocument(path);
    p.Document(1).validityDays = 11;
    p.Document(2).validityDays = 22;
    // Removing index 0 shifts the others down, and each keeps its own settings.
    p.RemoveDocument(0);
    ASSERT_EQ(p.DocumentCount(), 2);
    EXPECT_EQ(p.DocumentPath(0), u"/d/b.swf");
    EXPECT_EQ(p.Document(0).validityDays, 11);
    EXPECT_EQ(p.Document(1).validityDays, 22);

    p.Document(0).viewCustomPlacement[2] = -5;
    core::SetNarrowField(p.Document(0).printText, "Printed copy");
    // Copies the settings of document 0 into document 1. Document 1 keeps its own path, title and
    // output path.
    p.CopyDocumentSettings(1, 0);
    const core::DocumentSettings& moved = p.Document(1);
    EXPECT_EQ(moved.validityDays, 11);
    EXPECT_EQ(moved.viewCustomPlacement[2], -5);
    EXPECT_EQ(core::NarrowField(moved.printText), "Printed copy");
    EXPECT_EQ(p.DocumentPath(1), u"/d/c.swf");
    EXPECT_EQ(core::WideField(moved.title), u"c");
    EXPECT_EQ(core::WideField(moved.outputPath), u"/d/c.jxd");
}

TEST(CmdLineParser, PathHelpers)
{
    EXPECT_EQ(CmdLineParser::DirectoryOf(u"/docs/film.swf"), u"/docs");
    // A bare name has an empty directory.
    EXPECT_EQ(CmdLineParser::DirectoryOf(u"film.swf"), u"");
    EXPECT_EQ(CmdLineParser::FileNameOf(u"/docs/film.swf", false), u"film.swf");
    EXPECT_EQ(CmdLineParser::FileNameOf(u"/docs/film.swf", true), u"film");
    EXPECT_EQ(CmdLineParser::FileNameOf(u"/docs/README", true), u"README");
    EXPECT_FALSE(CmdLineParser::IsExistingFile(u""));
}

// Sizes under 1024 are shown in bytes, and larger ones with three significant digits, cut rather
// than rounded. For example 2047 / 1024 = 1.999 shows as "1.99", and 1024000 bytes / 1048576 =
// 0.976 shows as "0.97 MB" because 1000 KB already moves to MB.
TEST(CmdLineParser, ByteSizeTextHasThreeSignificantDigits)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {532, "532 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1260, "1.23 KB"},
        {2047, "1.99 KB"},
        {12 * 1024 + 400, "12.3 KB"},
        {123 * 1024 + 500, "123 KB"},
        {1000 * 1024, "0.97 MB"},
        {12900000, "12.3 MB"},
        {5ull * 1024 * 1024 * 1024, "5.00 GB"},
    };
    // The size is printed with a failed case so it can be found.
    for (const auto& [size, text] : cases)
        EXPECT_EQ(CmdLineParser::ByteSizeText(size), text) << size;
}

// Documents start as shared copies of the template: each must still behave
// as a record of its own, through template changes, writes and removals.
TEST(CmdLineParser, EachDocumentIsItsOwnCopyOfTheTemplateAsItWasWhenAdded)
{
    CmdLineParser p(Args({}));
    std::vector<std::u16string> paths;
    // The template changes at 0, 10, 20 and 30, so document i should carry printLimit and text i /
    // 10 * 10, for example 27 gives 20.
    for (int i = 0; i < 40; ++i) {
        paths.push_back(u"/d/" + Utf8ToUtf16(std::to_string(i)) + u".swf");
        // A new template every tenth document.
        if (i % 10 == 0) {
            p.TemplateRecord().printLimit = i;
            core::SetNarrowField(p.TemplateRecord().printText, "Template " + std::to_string(i));
        }
        ASSERT_EQ(p.AddDocument(paths.back()), i);
    }
    // Writing a document changes neither the template nor its neighbours.
    core::SetNarrowField(p.Document(12).printText, "Changed");
    p.Document(12).printLimit = -1;
    EXPECT_EQ(core::NarrowField(p.TemplateRecord().printText), "Template 30");
    EXPECT_EQ(core::NarrowField(p.Document(11).printText), "Template 10");
    EXPECT_EQ(core::NarrowField(p.Document(13).printText), "Template 10");

    // Removals at the front, in the middle and at the end keep the others as
    // they were, in order.
    for (int index : {0, 5, 37, 20, 0})
        p.RemoveDocument(index);
    for (int index : {0, 5, 37, 20, 0})
        paths.erase(paths.begin() + index);
    // 40 added minus 5 removed.
    ASSERT_EQ(p.DocumentCount(), 35);
    for (int i = 0; i < p.DocumentCount(); ++i) {
        const int added = std::stoi(Utf16ToUtf8(core::WideField(p.Document(i).title)));
        EXPECT_EQ(p.DocumentPath(i), paths[static_cast<std::size_t>(i)]);
        if (added == 12) {
            EXPECT_EQ(core::NarrowField(p.Document(i).printText), "Changed");
            EXPECT_EQ(p.Document(i).printLimit, -1);
        } else {
            EXPECT_EQ(core::NarrowField(p.Document(i).printText), "Template " + std::to_string(added / 10 * 10));
            EXPECT_EQ(p.Document(i).printLimit, added / 10 * 10);
        }
    }

    // A document added into a freed slot is the template, nothing of the old.
    p.TemplateRecord().printLimit = 99;
    core::SetNarrowField(p.TemplateRecord().printText, "");
    ASSERT_EQ(p.AddDocument(u"/d/new.swf"), 35);
    EXPECT_EQ(p.Document(35).printLimit, 99);
    EXPECT_EQ(core::NarrowField(p.Document(35).printText), "");
    EXPECT_EQ(core::NarrowField(p.Document(34).printText), "Template 30");
}

// The arguments listed at start-up share one copy of the template.
TEST(CmdLineParser, FilesOnTheCommandLineAllGetTheTemplate)
{
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir.File("f" + std::to_string(i) + ".swf"));
        testsupport::WriteFile(files.back(), "FWS");
    }
    CmdLineParser p(Args({files[0], files[1], files[2], files[3], files[4]}));
    // A template change made before TakeFileArguments reaches every file listed. A later write to
    // document 4 reaches neither the others nor the template.
    p.TemplateRecord().viewLimit = 3;
    ASSERT_TRUE(p.TakeFileArguments());
    ASSERT_EQ(p.DocumentCount(), 5);
    p.Document(4).viewLimit = 4;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Source(p, i), files[static_cast<std::size_t>(i)]);
        EXPECT_EQ(p.Document(i).viewLimit, 3);
    }
    EXPECT_EQ(p.Document(4).viewLimit, 4);
    EXPECT_EQ(p.TemplateRecord().viewLimit, 3);
}
