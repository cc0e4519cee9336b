// The "Settings" section without a window: the template record a settings
// file gives, the values given on a command line, writing the section back,
// and files the reader must not replace.

#include "core/settings/SettingsRecord.h"

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// A loaded template: the page values and the record built from them. The record lives on the heap,
// so returning a Loaded from Load moves only a pointer, and tests compare records through it.
struct Loaded {
    settings::SettingsPage page;
    std::unique_ptr<core::DocumentSettings> record = std::make_unique<core::DocumentSettings>();
};

// Loads `path` with `overrides` applied. A failed load is reported with its error text, but the
// test goes on with whatever was filled in.
Loaded Load(const std::string& path, const settings::Overrides& overrides = {})
{
    Loaded loaded;
    std::string error;
    EXPECT_TRUE(settings::LoadTemplate(path, overrides, loaded.page, *loaded.record, error)) << error;
    return loaded;
}

// Builds a settings file's text: a "[Settings]" header and each line ended by "\n".
std::string SettingsText(const std::vector<std::string>& lines)
{
    std::string text = "[Settings]\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Day numbers carry the time of day as a fraction, so the floor gives the start of today and tests
// add whole or fractional days to it.
double Today()
{
    return std::floor(settings::DayNumberNow());
}

TEST(SettingsRecord, WithoutAFileTheTemplateHoldsTheDefaults)
{
    TempDir dir;
    // The file does not exist, so every value comes from the pages' own starting values.
    const Loaded loaded = Load(dir.File("none.ini"));
    const core::DocumentSettings& t = *loaded.record;
    EXPECT_EQ(t.viewTextPosition, 10) << "\"Across the page\", not the page's first choice";
    EXPECT_EQ(t.printTextPosition, 10);
    EXPECT_EQ(core::NarrowField(t.viewFontName), "Tahoma");
    EXPECT_EQ(t.viewFontCharset, 1);
    EXPECT_EQ(t.viewFontSize, 9);
    EXPECT_EQ(t.viewFontHeight, -12);
    EXPECT_EQ(t.viewFontStyle, core::kFontBold) << "the fonts start bold";
    EXPECT_EQ(t.printFontStyle, core::kFontBold);
    EXPECT_EQ(t.viewTextColour, 255u);
    EXPECT_EQ(t.viewBackColour, 16777215u);
    EXPECT_TRUE(t.viewWordWrap && t.printWordWrap && t.viewWatermarkOn && t.printWatermarkOn);
    EXPECT_EQ(t.viewTextOpacity, 255);
    EXPECT_EQ(t.viewImageOpacity, 255);
    EXPECT_EQ(t.viewLimit, 10);
    EXPECT_EQ(t.expiryDate, 0);
    EXPECT_EQ(t.validityDays, 0);
    EXPECT_EQ(t.accessChoice, 0);
    EXPECT_EQ(t.pageView, 1);
    EXPECT_EQ(t.viewerWidth, 800);
    EXPECT_EQ(t.viewerHeight, 600);
    EXPECT_EQ(t.zoomPercent, 100);
    EXPECT_EQ(t.firstPage, 1);
    EXPECT_FALSE(t.printAllowed);
    // The page and the record can differ: the page keeps 10 days in its spin box while the
    // record's validityDays stays 0.
    EXPECT_EQ(loaded.page.validityDays, 10);
    EXPECT_EQ(loaded.page.expiryDate, Today() + 4) << "the picker shows tomorrow plus three days";
}

TEST(SettingsRecord, StoredValuesReachTheTemplateWithThePagesRules)
{
    TempDir dir;
    const std::string image = dir.File("view.png");
    WriteFile(image, "png");
    const std::string path = dir.File("s.ini");
    WriteFile(path, SettingsText({
                        "SpinDSZoomFactor=300",  // the page walker: out of range sets the minimum
                        "CmbDSPageView=7",       // no such item: unchanged
                        "CustMsg=one<BR>two",
                        "PrintAllow=1", "PrintLimit=1", "PrintLimitTo=50000", "UserCanPrint=2",
                        "ViewLimitTo=$20",
                        "WTPos=12",
                        "WTFontSize=20", "WTFontHeight=-12", "WTFontStyle=6",
                        "WTFontColor=0xFF8040", "WBkColor=-1",
                        "WImage=" + image, "WPrnImage=" + dir.File("gone.png"),
                        "WImageAlpha=5",
                        "Expiry=-1",
                        "Validity=-1",
                        "DocAccess=2", "DocPubID=77",
                        "WCP=1", "WCPup=4294967291", "WCPcenter=junk",
                        "EditViewerLogo=a.jpg",
                    }));
    const Loaded loaded = Load(path);
    const core::DocumentSettings& t = *loaded.record;
    EXPECT_EQ(t.zoomPercent, 10);
    EXPECT_EQ(t.pageView, 1);
    // "<BR>" in a stored message becomes a Windows line end in the record.
    EXPECT_EQ(core::NarrowField(t.unauthorisedMessage), "one\r\ntwo");
    EXPECT_EQ(t.printLimit, 34000) << "a spin box set directly keeps to its range";
    EXPECT_EQ(t.printSystems, 2);
    // "$20" is read as hexadecimal: 0x20 gives 32.
    EXPECT_EQ(t.viewLimit, 32);
    EXPECT_EQ(t.viewTextPosition, 11) << "no position 12: the page's own choice stays";
    // The record takes the size and then the height as the font had them.
    EXPECT_EQ(t.viewFontSize, 20);
    EXPECT_EQ(t.viewFontHeight, -12);
    EXPECT_EQ(t.viewFontStyle, 6) << "a stored style replaces the bold start";
    EXPECT_EQ(t.printFontStyle, core::kFontBold);
    EXPECT_EQ(t.viewTextColour, 0xFF8040u);
    // A background colour of -1 turns on transparency rather than storing a colour.
    EXPECT_TRUE(t.viewBackTransparent);
    EXPECT_EQ(core::WideField(t.viewImagePath), platform::Utf8ToUtf16(image));
    EXPECT_EQ(core::WideField(t.printImagePath), u"") << "a missing image is dropped";
    EXPECT_EQ(t.viewImageOpacity, 10);
    EXPECT_EQ(t.expiryDate, -1);
    EXPECT_EQ(t.expireAfterDays, 10) << "no ExpiryAfter: the spin box's value";
    // Validity=-1 reaches the record unchanged, while the page's spin box shows 1.
    EXPECT_EQ(t.validityDays, -1);
    EXPECT_EQ(loaded.page.validityDays, 1);
    EXPECT_EQ(t.accessChoice, 2);
    EXPECT_EQ(loaded.page.publicationId, 77);
    EXPECT_EQ(core::NarrowField(t.publicationsText), "") << "left to whoever has the server's list";
    EXPECT_TRUE(t.viewCustomPlacementOn);
    // 4294967291 is 2^32 - 5, so read as a 32-bit value it wraps to -5; the next placement stays
    // 0.
    EXPECT_EQ(t.viewCustomPlacement[0], -5);
    EXPECT_EQ(t.viewCustomPlacement[1], 0);
    EXPECT_EQ(core::NarrowField(t.viewerLogoLink), "") << "five characters are no link";
}

TEST(SettingsRecord, ExpiryDatesInThePastMoveFiveDaysAhead)
{
    TempDir dir;
    const std::string path = dir.File("s.ini");
    // A date 40 days and a quarter ahead is kept to the fraction.
    WriteFile(path, SettingsText({"Expiry=" + settings::DayNumberText(Today() + 40.25)}));
    EXPECT_EQ(Load(path).record->expiryDate, Today() + 40.25);
    WriteFile(path, SettingsText({"Expiry=" + settings::DayNumberText(Today() - 1)}));
    // Yesterday is in the past, so it is replaced by now plus five days; the 0.01-day tolerance,
    // about 14 minutes, covers the time between the load and this check.
    EXPECT_NEAR(Load(path).record->expiryDate, settings::DayNumberNow() + 5, 0.01);
    // With -1 for the date, ExpiryAfter gives the number of days instead.
    WriteFile(path, SettingsText({"Expiry=-1", "ExpiryAfter=30"}));
    EXPECT_EQ(Load(path).record->expireAfterDays, 30);
}

TEST(SettingsRecord, CommandLineValuesReplaceTheFilesAndAreChecked)
{
    struct Case {
        const char* given;
        bool accepted;
    };
    // Key names match in any case, numbers may be hexadecimal with "0x", and dates are given as
    // year-month-day or as a day number. A key without "=" or with an empty value is refused. The
    // calendar is checked, so a day past the month's end fails.
    const Case cases[] = {
        {"PrintAllow=1", true},         {"printlimit=1", true},        {"PrintLimitTo=0x10", true},
        {"Expiry=2031-02-28", true},    {"Expiry=47000.5", true},      {"Expiry=-1", true},
        {"CustMsg=a<br>b", true},       {"WCPup=4294967291", true},    {"WBkColor=-1", true},
        {"NoSuchKey=1", false},         {"PrintAllow", false},         {"PrintLimitTo=ten", false},
        {"Expiry=2031-02-30", false},   {"Expiry=tomorrow", false},    {"WCPup=1.5", false},
        {"WTFontColor=", false},
        // Only what the pages let a user choose.
        {"DocAccess=2", true},          {"DocAccess=3", false},        {"ExpiryAfter=34000", true},
        {"ExpiryAfter=0", false},       {"Validity=-1", true},         {"Validity=-7", false},
        {"PrintAllow=2", false},        {"WImageAlpha=9", false},      {"Expiry=1", false},
    };
    // Each case starts from empty overrides; an accepted value must leave the error empty and a
    // refused one must explain itself.
    for (const Case& c : cases) {
        settings::Overrides overrides;
        std::string error;
        EXPECT_EQ(settings::AddOverride(overrides, c.given, error), c.accepted) << c.given;
        EXPECT_EQ(error.empty(), c.accepted) << c.given << ": " << error;
    }

    TempDir dir;
    const std::string path = dir.File("s.ini");
    // The file's own values are what the overrides must replace for PrintAllow, ViewLimitTo and
    // the font face.
    WriteFile(path, SettingsText({"PrintAllow=0", "ViewLimitTo=5", "WTFontFace=Courier"}));
    settings::Overrides overrides;
    std::string error;
    // ViewLimitTo is given in two spellings, and the font name comes with spaces and quotes around
    // it that the override drops.
    for (const char* given : {"PrintAllow=1", "PrintLimit=1", "PrintLimitTo=3", "viewlimitto=7", "ViewLimitTo=8",
                              "Expiry=2031-02-28", "WTFontFace= \"DejaVu Sans\" "})
        ASSERT_TRUE(settings::AddOverride(overrides, given, error)) << error;
    const Loaded loaded = Load(path, overrides);
    EXPECT_TRUE(loaded.record->printAllowed);
    EXPECT_EQ(loaded.record->printLimit, 3);
    EXPECT_EQ(loaded.record->viewLimit, 8) << "the last value given for a key counts";
    EXPECT_EQ(core::NarrowField(loaded.record->viewFontName), "DejaVu Sans");
    std::tm date{};
    date.tm_year = 2031 - 1900;
    date.tm_mon = 1;
    date.tm_mday = 28;
    // The date override becomes the day number of its local midnight, built here from a std::tm
    // whose time fields are zero.
    EXPECT_EQ(loaded.record->expiryDate, settings::DayNumberOfLocalTime(date));
    EXPECT_EQ(loaded.record->expiryDate, 47907);
    // The file itself is not touched.
    EXPECT_EQ(platform::IniFile(path).ReadString("Settings", "ViewLimitTo", ""), "5");

    // SettingsKeyNames gives the keys in save order, checked here by its first and last names.
    const std::vector<std::string>& keys = settings::SettingsKeyNames();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "CheckDSFullScreen");
    EXPECT_EQ(keys.back(), "EditViewerLogo");
}

TEST(SettingsRecord, WritingTheSectionBackGivesTheSameTemplate)
{
    TempDir dir;
    const std::string image = dir.File("print.jpg");
    WriteFile(image, "jpg");
    const std::string path = dir.File("s.ini");
    WriteFile(path, SettingsText({
                        "CheckDSFullScreen=1", "CmbDSZoomFactor=3", "SpinDSZoomFactor=150", "AddWTextOnView=1",
                        "CustMsg=Stop<br>here", "WCustText=%UserName%", "PrintAllow=1", "PrintLimit=1",
                        "PrintLimitTo=3", "UserCanPrint=1", "ViewLimit=1", "ViewLimitTo=42", "NoRemote=1",
                        "WOrder=1", "WTPos=3", "WWordWrap=0", "WTFontFace=DejaVu Sans", "WTFontCharset=238",
                        "WTFontSize=12", "WTFontHeight=-16", "WTFontStyle=0", "WTFontColor=65280", "WBkColor=8421504",
                        "Expiry=" + settings::DayNumberText(Today() + 30.5), "Validity=7", "DocAccess=1",
                        "WCP=1", "WCPup=4294967291", "WImgOrder=1", "AddWTextOnPrint=1",
                        "WPrnCustText=Printed", "WPrnTPos=8", "WPrnTextAlpha=90", "WTPrnFontStyle=13",
                        "WPrnBkColor=-1", "WPrnAddImage=1", "WPrnImage=" + image, "WPrnImagePos=6",
                        "WCPPrn=1", "WCPimagePrn=4294967295", "EditViewerLogo=https://cdn.example.com/logo.jpg",
                    }));
    // Many keys are set, so writing back exercises a wide range of fields.
    const Loaded first = Load(path);

    // A fresh file from the page values and the record's placements.
    const std::string copy = dir.File("copy.ini");
    platform::IniFile out(copy);
    std::string error;
    ASSERT_TRUE(settings::WriteSection(out, first.page, first.record.get(), error)) << error;
    std::vector<std::string> expected = settings::SettingsKeyNames();
    expected.erase(std::find(expected.begin(), expected.end(), "ExpiryAfter"));  // only for "after"
    EXPECT_EQ(out.KeyNames("Settings"), expected) << "every key, in the save order";
    const Loaded second = Load(copy);
    // memcmp compares the whole records byte for byte, so any field the round trip changes fails
    // here.
    EXPECT_EQ(std::memcmp(first.record.get(), second.record.get(), sizeof(core::DocumentSettings)), 0);

    // And from the record alone, as the command line writes it back.
    settings::SettingsPage fromRecord;
    // PageFromRecord fills a page from a record alone, with no settings file behind it.
    settings::PageFromRecord(*first.record, fromRecord);
    fromRecord.viewerLogo = first.page.viewerLogo;  // one value for all documents, kept by the page
    const std::string again = dir.File("again.ini");
    platform::IniFile outAgain(again);
    ASSERT_TRUE(settings::WriteSection(outAgain, fromRecord, first.record.get(), error)) << error;
    const Loaded third = Load(again);
    EXPECT_EQ(std::memcmp(first.record.get(), third.record.get(), sizeof(core::DocumentSettings)), 0);
}

TEST(SettingsRecord, AFileThatCannotBeReadIsAnErrorAndIsLeftAlone)
{
    TempDir dir;
    Loaded loaded;
    std::string error;
    // A directory in place of a file cannot be read, and the error says so.
    EXPECT_FALSE(settings::LoadTemplate(dir.Path(), {}, loaded.page, *loaded.record, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;

    const std::string damaged = dir.File("damaged.ini");
    // The literal holds NUL bytes in the middle. sizeof minus one drops only the terminating NUL.
    // The (pointer, length) constructor keeps the embedded NULs, which a plain C-string
    // constructor would cut at.
    const char contentBytes[] = "[Settings]\nWTPos=3\n\0\0[Connection]\nProxy=1\n";
    const std::string content(contentBytes, sizeof contentBytes - 1);
    WriteFile(damaged, content);
    EXPECT_FALSE(settings::LoadTemplate(damaged, {}, loaded.page, *loaded.record, error));
    platform::IniFile file(damaged);
    error.clear();
    // Writing into a file that is not text is refused, and the check below shows its bytes stay
    // exactly as written.
    EXPECT_FALSE(settings::WriteSection(file, settings::SettingsPage{}, nullptr, error));
    EXPECT_NE(error.find("not a text file"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(damaged), content);
}

// The fixtures of settings files carried over from Windows give the command
// line the same template as the window: texts in UTF-8, bold fonts.
TEST(SettingsRecord, SettingsFilesWrittenOnWindowsGiveUtf8TextsAndBoldFonts)
{
    // JXD_TEST_SOURCE_DIR names the source tree, where the fixtures are kept.
    const std::string fixtures = std::string(JXD_TEST_SOURCE_DIR) + "/tests/settings/fixtures/";
    const Loaded western = Load(fixtures + "windows-1252-crlf.ini");
    EXPECT_EQ(core::NarrowField(western.record->unauthorisedMessage),
              "Accès refusé\r\nVeuillez contacter l'éditeur – merci");
    EXPECT_EQ(core::NarrowField(western.record->printText), "Imprimé le %DateTime% · «copie»");
    EXPECT_EQ(western.record->viewFontStyle, core::kFontBold);
    EXPECT_EQ(western.record->printFontStyle, core::kFontBold);
    EXPECT_EQ(core::NarrowField(western.record->printFontName), "Arial");

    const Loaded unicode = Load(fixtures + "unicode.ini");
    EXPECT_EQ(core::NarrowField(unicode.record->unauthorisedMessage), "Доступ запрещён\r\nΩmega – Ünïcode");
    EXPECT_EQ(unicode.record->viewTextPosition, 2);
    EXPECT_EQ(unicode.record->viewFontStyle, core::kFontBold);
}

TEST(SettingsRecord, PublicationsTextKeepsWholeRowsOnly)
{
    // Each row gives four lines, each ended by "\r\n": the name, the second field, the number, and
    // the flag as 0 or 1; an empty field still gives its line end.
    EXPECT_EQ(settings::PublicationsText({{"News", "Daily", "12", false}, {"Books", "", "7", true}}),
              "News\r\nDaily\r\n12\r\n0\r\nBooks\r\n\r\n7\r\n1\r\n");
    const std::string longName(100000, 'n');
    const std::string text = settings::PublicationsText(
        {{longName, "", "1", false}, {longName, "", "2", true}, {longName, "", "3", false}});
    // A row here is 100000 + 2 for the name, 2 for the empty field, 1 + 2 for the number and 1 + 2
    // for the flag. Two rows fit and the third is dropped whole, so PublicationNumber counts 2.
    EXPECT_EQ(text.size(), 2 * (longName.size() + 2 + 2 + 3 + 3)) << "the third row would not fit";
    EXPECT_EQ(core::PublicationNumber(text), 2);
}

}  // namespace
