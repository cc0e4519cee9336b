/*
 * Tests how ComposeRightsSummary and MakeBuildParams write the rights summary. The summary is a
 * run of "Label: value;" items appended to a starting document-ID item. Most tests build an
 * OldDocument, change fields of its BuildParams or its attached print-watermark block, compose
 * with 5 March 2009 as today, and look for one item in the text. The upgrade flag also rewrites
 * the writer version and a missing build date inside the params, so some tests check the params
 * after the call as well as the text. The publisher item is cut from the identity string.
 */
#include "core/publish/RightsSummary.h"

#include "CoreTestSupport.h"
#include "common/Text.h"
#include "core/publish/BuildParams.h"
#include "platform/LowMemory.h"

#include <gtest/gtest.h>

#include <functional>

using common::EndsWith;
using namespace core;

namespace {

// Passed as today's date. It appears in the text only where a build date is filled from it, or for
// a new document, as "3-5-2009".
constexpr UtcDate kMarch2009{2009, 3, 5};

// A block as the reader library gives it back from an old document: built on
// 2 February 2011, with the print block attached.
struct OldDocument {
    // Value-initialised, so every flag, the writer version and the watermark paths start as zero
    // or empty. Each case in Items relies on this and sets only what it tests.
    BuildParams params{};
    platform::LowBlock<PrintWatermarkParams> print;

    OldDocument()
    {
        // Links the low-memory print block to params. Clearing params.printBlockAddress afterwards
        // stands for a document without that block.
        AttachPrintBlock(params, print);
        // Shows in the text as "2-2-2011". Tests that zero the date do so after this constructor
        // has run.
        SetBuildDate(params, {2011, 2, 2});
    }
    // With the defaults, the identity has no parenthesised part, so the Publisher item is empty,
    // and the call counts as an upgrade. The params are changed in place, so the fixture can be
    // inspected after Compose.
    std::string Compose(const std::string& start = "Document ID: 77 ;", bool upgrade = true,
                        std::string_view identity = "Acme ID 7")
    {
        std::string text = start;
        ComposeRightsSummary(identity, params, text, upgrade, kMarch2009);
        return text;
    }
};

}  // namespace

// MakeBuildParams turns zero-filled settings into params and composes the whole summary, checked
// to the character. Here settings pageView 1 reads "continuous", while params pageView 1 reads
// "single page" in Items, so the number is not copied across unchanged.
TEST(RightsSummary, TheExampleOfANewDocumentCharacterForCharacter)
{
    const coretest::ScopedProgramVersion version(2, 1, 0, 17);
    DocumentSettings d;
    ZeroFill(d);
    d.printAllowed = 1;
    d.viewTextOn = 1;
    SetNarrowField(d.viewText, "Confidential");
    d.viewerSizeOn = 1;
    d.viewerWidth = 800;
    d.viewerHeight = 600;
    d.pageView = 1;  // continuous
    d.firstPage = 1;
    BuildParams params{};
    platform::LowBlock<PrintWatermarkParams> print;
    AttachPrintBlock(params, print);
    // The summary starts with the blank document-ID item, and every other item is appended after
    // it.
    std::string summary = kBlankDocumentIdItem;
    std::string error;
    ASSERT_TRUE(MakeBuildParams(d, params, *print, summary, BuildContext{"Acme Books ID 12", kMarch2009}, error));
    EXPECT_EQ(summary,
              "Document ID:              ;Publisher: ;Print: yes (all);Print: unlimited. ;Clipboard apps: not "
              "allowed;Views: unlimited;Thin client env.: not allowed;Macintosh use: yes;View Watermark: custom "
              "text. ;Print Watermark: none;Display settings: viewer size :800x600.page view: continuous. page "
              "size: actual size. default page: 1. ;Date: 3-5-2009 (mm-dd-yyyy);Writer: v2.1.0.17;");
}

TEST(RightsSummary, WriterVersionAndUpgradeText)
{
    const coretest::ScopedProgramVersion version(2, 0, 0, 0);
    {
        OldDocument old;
        const std::uint32_t made[4] = {1, 2, 3, 4};
        std::memcpy(old.params.writerVersion, made, sizeof made);
        const std::string text = old.Compose();
        // The previous-version text brings its own ";" and the last item adds another.
        EXPECT_TRUE(EndsWith(text, ";Date: 2-2-2011 (mm-dd-yyyy);Writer: v2.0.0.0 (upgrade from v1.2.3.4);;")) << text;
        EXPECT_EQ(old.params.writerVersion[0], 2u);
        EXPECT_EQ(old.params.writerVersion[1], 0u);
        EXPECT_EQ(old.params.writerVersion[3], 0u);
    }
    {
        // writerVersion is still all zero, so no "upgrade from" text follows.
        OldDocument old;  // made by a writer that recorded no version
        EXPECT_TRUE(EndsWith(old.Compose(), "Writer: v2.0.0.0;"));
    }
    {
        // Without the upgrade flag, even a non-zero recorded version is left out of the Writer
        // item.
        OldDocument fresh;  // not an upgrade: the older version is not named
        fresh.params.writerVersion[0] = 1;
        EXPECT_TRUE(EndsWith(fresh.Compose(kBlankDocumentIdItem, false), "(mm-dd-yyyy);Writer: v2.0.0.0;"));
    }
}

TEST(RightsSummary, UnreadableProgramVersionLeavesTheVersionAlone)
{
    const coretest::ScopedProgramVersion unreadable;
    OldDocument old;
    const std::uint32_t made[4] = {1, 2, 3, 4};
    std::memcpy(old.params.writerVersion, made, sizeof made);
    const std::string text = old.Compose();
    EXPECT_TRUE(EndsWith(text, "Date: 2-2-2011 (mm-dd-yyyy);;")) << text;
    EXPECT_EQ(0, std::memcmp(old.params.writerVersion, made, sizeof made));
}

// An upgrade fills an all-zero build date from today. Year 2009 is stored as 9, and a zero year
// prints as 2000, so the year is held as years after 2000.
TEST(RightsSummary, UpgradeFillsAMissingBuildDate)
{
    OldDocument undated;  // made before build dates were recorded
    undated.params.buildYear = 0;
    undated.params.buildMonth = 0;
    undated.params.buildDay = 0;
    EXPECT_NE(undated.Compose().find(";Date: 3-5-2009 (mm-dd-yyyy);"), std::string::npos);
    EXPECT_EQ(undated.params.buildYear, 9);

    OldDocument dated;  // a recorded date stays
    EXPECT_NE(dated.Compose().find(";Date: 2-2-2011 (mm-dd-yyyy);"), std::string::npos);

    OldDocument notUpgrade;  // only an upgrade fills the date
    notUpgrade.params.buildYear = 0;
    notUpgrade.params.buildMonth = 0;
    notUpgrade.params.buildDay = 0;
    EXPECT_NE(notUpgrade.Compose(kBlankDocumentIdItem, false).find(";Date: 0-0-2000 (mm-dd-yyyy);"),
              std::string::npos);
}

// Each case starts from an all-zero OldDocument, applies one change, composes without upgrading
// and looks for a substring. An item that is missing from the expected text is left out for that
// input.
TEST(RightsSummary, Items)
{
    const struct {
        const char* what;
        std::function<void(BuildParams&, PrintWatermarkParams&)> change;
        const char* expected;  // found in the text
    } cases[] = {
        {"no printing", [](BuildParams&, PrintWatermarkParams&) {}, "Publisher: ;Print: no;Clipboard apps: not allowed;"},
        {"Windows, limited, no access after",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.printAllowed = 1;
             // The systems byte is compared with the characters '1' (win) and '2' (mac). Any other
             // byte, even the number 1, drops the "Print: yes (...)" item and leaves only the
             // limit item.
             p.printSystems = '1';
             p.printLimited = 1;
             p.noAccessAfterPrints = 1;
         },
         ";Print: yes (win);Print: limited. (no access after print copies depleted);Clipboard"},
        {"Macintosh, unlimited",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.printAllowed = 1;
             p.printSystems = '2';
             p.noAccessAfterPrints = 2;  // only exactly 1 counts
         },
         ";Print: yes (mac);Print: unlimited. ;Clipboard"},
        {"unusual systems byte",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.printAllowed = 1;
             p.printSystems = 5;
         },
         "Publisher: ;Print: unlimited. ;Clipboard"},
        {"systems byte 1 is not \"1\"",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.printAllowed = 1;
             p.printSystems = 1;
         },
         "Publisher: ;Print: unlimited. ;Clipboard"},
        {"allowances",
         [](BuildParams& p, PrintWatermarkParams&) {
             // These allowances count only as the character '1'. Enhanced screen protection is
             // written only then: with a plain 1 it is missing from the expected text.
             p.screenCaptureAllowed = '1';
             p.viewsAllowed = 5;
             p.thinClientAllowed = '1';
             p.enhancedScreenProtection = '1';
             p.macDisallowed = 1;
         },
         "Clipboard apps: allow;Views: limited;Thin client env.: allow;Enhanced screen protection.: yes;Macintosh "
         "use: no;View"},
        {"flag bytes that are not the character",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.screenCaptureAllowed = 1;
             // A negative count reads "unlimited", as zero does; 5 reads "limited".
             p.viewsAllowed = -3;
             p.thinClientAllowed = 1;
             p.enhancedScreenProtection = 1;
         },
         "Clipboard apps: not allowed;Views: unlimited;Thin client env.: not allowed;Macintosh use: yes;"},
        {"view image only",
         [](BuildParams& p, PrintWatermarkParams&) { std::strcpy(p.viewImagePath, "/w.png"); },
         ";View Watermark: custom image.;Print Watermark: none;"},
        {"both watermarks, twice",
         [](BuildParams& p, PrintWatermarkParams& print) {
             std::strcpy(p.viewText, "t");
             std::strcpy(p.viewImagePath, "/w.png");
             std::strcpy(print.printText, "p");
             std::strcpy(print.printImagePath, "/p.png");
         },
         ";View Watermark: custom text. custom image.;Print Watermark: custom text. custom image.;Display"},
        {"no watermarks", [](BuildParams&, PrintWatermarkParams&) {},
         ";View Watermark: none;Print Watermark: none;Display"},
        {"every display phrase",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.fullScreen = 1;
             // Width sits in the low 16 bits and height in the high 16: 1024 | 768 << 16 prints as
             // "1024x768".
             p.viewerSize = 1024 | (768u << 16);
             p.pageView = 1;
             p.pageSize = 1;
             p.firstPage = 4;
             p.hideBookmarks = 1;
             p.enforceDisplay = 1;
         },
         ";Display settings: full screen. viewer size :1024x768.page view: single page. page size: fit page. "
         "default page: 4. hide bookmarks. enforced settings. ;Date"},
        {"facing, fit width",
         [](BuildParams& p, PrintWatermarkParams&) {
             p.pageView = 2;
             p.pageSize = 2;
             p.hideBookmarks = 2;  // only exactly 1 counts
         },
         ";Display settings: page view: facing. page size: fit width. default page: 0. ;Date"},
        {"unknown page view, custom size",
         [](BuildParams& p, PrintWatermarkParams&) {
             // Page view 1 is single page and 2 is facing; 7 writes nothing after "page view: ".
             // Page size 1 is fit page, 2 is fit width, and 3 or 100 is custom.
             p.pageView = 7;
             p.pageSize = 100;
         },
         ";Display settings: page view: page size: custom size. default page: 0. ;"},
        {"any other page size is custom", [](BuildParams& p, PrintWatermarkParams&) { p.pageSize = 3; },
         "page size: custom size. "},
    };
    for (const auto& c : cases) {
        OldDocument old;
        c.change(old.params, *old.print);
        // The identity has no parenthesised part and there is no upgrade, so the params' date and
        // version stay as the fixture set them.
        const std::string text = old.Compose("Document ID: 1 ;", false, "Acme ID 7");
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << "\n" << text;
    }

    OldDocument noPrintBlock;
    // Without a print block, the Print Watermark item is skipped and View Watermark runs straight
    // into Display settings.
    noPrintBlock.params.printBlockAddress = 0;
    const std::string text = noPrintBlock.Compose();
    EXPECT_NE(text.find(";View Watermark: none;Display settings: "), std::string::npos) << text;
}

// The publisher is the text before the last "(", trimmed at both ends: "A (b) (c) ID 5" gives "A
// (b)". Without a "(", or with nothing before it, the name is empty.
TEST(RightsSummary, PublisherDisplayName)
{
    const struct {
        const char* identity;
        const char* item;
    } cases[] = {
        {"Acme Books (main office) ID 42", "Publisher: Acme Books;"},
        {"Acme Books ID 42", "Publisher: ;"},
        {"  Acme  (x) ID 1", "Publisher: Acme;"},
        {"A (b) (c) ID 5", "Publisher: A (b);"},
        {"(remark) ID 3", "Publisher: ;"},
        {"", "Publisher: ;"},
    };
    for (const auto& c : cases) {
        OldDocument old;
        // An empty start makes the Publisher item the first thing in the text, so a prefix
        // comparison is enough.
        const std::string text = old.Compose("", false, c.identity);
        EXPECT_EQ(text.substr(0, std::string(c.item).size()), c.item) << c.identity;
    }
}
