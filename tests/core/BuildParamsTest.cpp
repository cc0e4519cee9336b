/*
 * Checks MakeBuildParams, which turns a DocumentSettings record into two fixed-layout blocks,
 * BuildParams and PrintWatermarkParams, by reading their bytes at numeric offsets. Each build
 * attaches the print block to the params first and then calls MakeBuildParams with a context
 * holding an ID text and an optional build date. The tests cover the full record byte for byte,
 * switched-off settings, one flag at a time, value mappings, dates and expiry days, text and path
 * lengths, and the writer version. SetPrintFlags and CopyViewWatermarkToPrint are checked on their
 * own at the end.
 */
#include "core/publish/BuildParams.h"

#include "CoreTestSupport.h"
#include "platform/LowMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

using namespace core;
using coretest::ByteAt;
using coretest::TextAt;
using coretest::U32At;

namespace {

// The build date used unless a test passes another; the date bytes at 1371 to 1373 expect it as
// 30, 1, 15.
constexpr UtcDate kJanuary2030{2030, 1, 15};

// The bytes a block should hold, written at numeric offsets.
class ExpectedBytes {
public:
    explicit ExpectedBytes(std::size_t size) : m_bytes(size, 0) {}
    // Writes little-endian: byte i holds bits 8i to 8i+7, so 0x00112233 becomes 33 22 11 00. at()
    // throws on an offset past the block, so a wrong offset in a test fails loudly.
    ExpectedBytes& U32(std::size_t offset, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    ExpectedBytes& I32(std::size_t offset, std::int32_t value) { return U32(offset, static_cast<std::uint32_t>(value)); }
    ExpectedBytes& U8(std::size_t offset, std::uint8_t value)
    {
        m_bytes.at(offset) = value;
        return *this;
    }
    // Writes the characters without a terminator; the zeros from the constructor end the text.
    ExpectedBytes& Text(std::size_t offset, const std::string& text)
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            m_bytes.at(offset + i) = static_cast<std::uint8_t>(text[i]);
        return *this;
    }

    // Every offset whose byte differs, for a readable failure.
    template <typename Block>
    std::vector<std::size_t> Differences(const Block& block) const
    {
        static_assert(sizeof(Block) > 0);
        // Compares only as many bytes as the expectation holds, so the expectation must be sized
        // with sizeof of the same block.
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < m_bytes.size(); ++i)
            if (ByteAt(block, i) != m_bytes[i])
                offsets.push_back(i);
        return offsets;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Gives an empty string when nothing differs, so a failing EXPECT_EQ prints the offsets that
// differ.
std::string Join(const std::vector<std::size_t>& offsets)
{
    std::string text;
    for (std::size_t offset : offsets)
        text += std::to_string(offset) + " ";
    return text;
}

// Owns both blocks of one build; ok and error hold what MakeBuildParams returned and reported.
struct Built {
    BuildParams params{};
    platform::LowBlock<PrintWatermarkParams> print;
    // Starts blank so a test can tell that a refused build left the summary untouched.
    std::string summary = kBlankDocumentIdItem;
    bool ok = false;
    std::string error;

    explicit Built(const DocumentSettings& record, UtcDate today = kJanuary2030)
    {
        // Every build in this file attaches the print block before calling MakeBuildParams; after
        // a successful build printBlockAddress, at offset 1436, is non-zero.
        AttachPrintBlock(params, print);
        ok = MakeBuildParams(record, params, *print, summary, BuildContext{"Acme ID 7", today}, error);
    }
};

// A record changed by `change`, built in January 2030.
Built BuildWith(const std::function<void(DocumentSettings&)>& change)
{
    // Starts from the full record, so each test changes only the fields it checks.
    DocumentSettings record = coretest::FullRecord();
    change(record);
    return Built(record);
}

}  // namespace

TEST(MakeBuildParams, FillsBothBlocksByteForByte)
{
    // The four version parts are expected as four 32-bit words at 1408 to 1420.
    const coretest::ScopedProgramVersion version(3, 4, 5, 6);
    const Built built(coretest::FullRecord());
    ASSERT_TRUE(built.ok) << built.error;

    ExpectedBytes params(sizeof(BuildParams));
    // Offsets not named here must stay zero. Character flags hold '1' and byte flags hold 1; at
    // 1404 the viewer size packs 1024 into the low 16 bits and 768 into the high 16 bits.
    params.Text(128, "Stop.\r\nAsk us first.")
        .Text(384, "/img/spl\xC3\xA4sh.png")
        .U32(640, 1).U32(644, 1).U32(648, 7).U32(652, 1).U32(656, 1).U32(660, 1).U32(664, 1)
        .Text(668, "%UserName% %DateTime%")
        .U32(924, 11)
        .Text(928, "Arial")
        .U8(1056, 204)
        .I32(1060, 14).I32(1064, -19).I32(1068, 9).U32(1072, 0x00112233).I32(1076, 0x00445566).U32(1080, 120)
        .Text(1084, "/img/view.png")
        .U32(1340, 6).U32(1344, 200)
        .I32(1356, 25).U32(1360, 1)
        .U8(1364, '1').U8(1365, '1').U8(1366, '2').U8(1367, '1').U8(1368, '1').U8(1369, 1).U8(1370, '1')
        .U8(1371, 30).U8(1372, 1).U8(1373, 15)
        .U8(1374, 1).U8(1375, 1).U8(1376, 1).U8(1377, 1)
        .U8(1379, 1).U8(1380, 2).U8(1381, 100).U8(1382, 1).U8(1383, 1)
        .U32(1396, 30).U32(1400, 3).U32(1404, 1024 + 65536 * 768)
        .U32(1408, 3).U32(1412, 4).U32(1416, 5).U32(1420, 6)
        .U32(1424, 4711)
        .U32(1436, built.params.printBlockAddress)
        .I32(1440, 1).I32(1444, -2).I32(1448, 3).I32(1452, -4)
        .U32(1456, 0).I32(1460, -1);
    // An empty text means every byte matched; otherwise the differing offsets are listed.
    EXPECT_EQ(Join(params.Differences(built.params)), "");
    EXPECT_NE(built.params.printBlockAddress, 0u);

    ExpectedBytes print(sizeof(PrintWatermarkParams));
    // Print offsets count from the start of PrintWatermarkParams; the zoom 150 at 16 goes with the
    // custom page size, which gives 100 at 1381.
    print.U32(16, 150)
        .Text(40, "Printed by %UserName%")
        .U32(296, 10)
        .Text(300, "Courier New")
        .U8(428, 1)
        .I32(432, 10).I32(436, -13).I32(440, 6).U32(444, 0x00778899).I32(448, -1).U32(452, 90)
        .Text(456, "/img/print.jpg")
        .Text(584, "https://pub.example/logo.jpg")
        .U32(712, 5).U32(716, 60)
        .U32(728, 1)
        .U8(740, 1).U8(744, 1).U8(751, 1).U8(752, 1)
        .I32(792, 10).I32(796, 20).I32(800, -30).I32(804, 40);
    EXPECT_EQ(Join(print.Differences(*built.print)), "");
}

TEST(MakeBuildParams, SwitchedOffSettingsLeaveZeroBytes)
{
    const Built built = BuildWith([](DocumentSettings& d) {
        // A switched-off watermark must leave its text, image path, size and placement empty or
        // zero instead of copying them from the record.
        d.viewTextOn = 0;
        d.viewImageOn = 0;
        d.printTextOn = 0;
        d.printImageOn = 0;
        d.viewCustomPlacementOn = 0;
        d.printCustomPlacementOn = 0;
        d.viewLimitOn = 0;
        d.viewerSizeOn = 0;
        d.printAllowed = 0;  // the systems, the limit and the no-access flag go with it
        // The reverse of the full record, where the view background is a colour and the print
        // background is transparent, so both colour words must change: 1076 becomes -1 and 448
        // gets the colour.
        d.viewBackTransparent = 1;
        d.printBackTransparent = 0;
        d.thinClientAllowed = 0;
        SetNarrowField(d.viewerLogoLink, "http://x");  // 8 characters: too short to be a link
        // Access choice 1 clears the flag at 1369 and the publication number at 1424.
        d.accessChoice = 1;
    });
    ASSERT_TRUE(built.ok);
    const BuildParams& p = built.params;
    EXPECT_EQ(TextAt(p, 668), "");
    EXPECT_EQ(TextAt(p, 1084), "");
    EXPECT_EQ(U32At(p, 1340), 0u);
    EXPECT_EQ(U32At(p, 1344), 0u);
    for (std::size_t offset : {1440, 1444, 1448, 1452})
        EXPECT_EQ(U32At(p, offset), 0u) << offset;
    EXPECT_EQ(U32At(p, 1356), 0u);
    EXPECT_EQ(U32At(p, 1404), 0u);
    EXPECT_EQ(U32At(p, 640), 0u);
    EXPECT_EQ(U32At(p, 644), 0u);
    EXPECT_EQ(U32At(p, 648), 0u);
    EXPECT_EQ(ByteAt(p, 1366), 0);
    EXPECT_EQ(ByteAt(p, 1377), 0);
    EXPECT_EQ(ByteAt(p, 1365), 0);  // a clear char flag is 0, not "0"
    EXPECT_EQ(ByteAt(p, 1369), 0);
    EXPECT_EQ(U32At(p, 1424), 0u);
    EXPECT_EQ(static_cast<std::int32_t>(U32At(p, 1076)), -1);
    const PrintWatermarkParams& print = *built.print;
    EXPECT_EQ(TextAt(print, 40), "");
    EXPECT_EQ(TextAt(print, 456), "");
    EXPECT_EQ(U32At(print, 712), 0u);
    EXPECT_EQ(U32At(print, 716), 0u);
    EXPECT_EQ(U32At(print, 792), 0u);
    EXPECT_EQ(U32At(print, 448), 0x00AABBCCu);
    EXPECT_EQ(TextAt(print, 584), "");
    // Fonts and positions travel whether or not their watermark is on.
    EXPECT_EQ(TextAt(p, 928), "Arial");
    EXPECT_EQ(TextAt(print, 300), "Courier New");
}

TEST(MakeBuildParams, EachFlagLandsAtItsOwnOffset)
{
    // Offsets of the print block count from 1464, after the BuildParams.
    constexpr std::size_t P = sizeof(BuildParams);
    // The no-access-after-prints flag only changes a byte when printing is allowed with a limit.
    const auto withPrintLimit = [](DocumentSettings& d) {
        d.printAllowed = 1;
        d.printLimit = 5;
    };
    const struct {
        const char* name;
        // The record member this case flips from 0 to 1.
        std::uint8_t DocumentSettings::*flag;
        std::size_t offset;
        std::size_t width;  // bytes that may change
        // Character flags write '1' and byte flags 1; texts and image paths show their first
        // character, and limits, sizes and placements their first value byte.
        std::uint8_t firstByte;
        std::function<void(DocumentSettings&)> prepare;  // what the flag needs to count
    } cases[] = {
        {"macDisallowed", &DocumentSettings::macDisallowed, 1374, 1, 1, {}},
        {"printAllowed", &DocumentSettings::printAllowed, 640, 1, 1, {}},
        {"noAccessAfterPrints", &DocumentSettings::noAccessAfterPrints, 1377, 1, 1, withPrintLimit},
        {"thinClientAllowed", &DocumentSettings::thinClientAllowed, 1365, 1, '1', {}},
        {"screenCaptureAllowed", &DocumentSettings::screenCaptureAllowed, 1367, 1, '1', {}},
        {"viewTextBehind", &DocumentSettings::viewTextBehind, 1368, 1, '1', {}},
        {"printWatermarkOn", &DocumentSettings::printWatermarkOn, 652, 1, 1, {}},
        {"viewWatermarkOn", &DocumentSettings::viewWatermarkOn, 656, 1, 1, {}},
        {"viewTextNotOnFirstPage", &DocumentSettings::viewTextNotOnFirstPage, 1364, 1, '1', {}},
        {"viewTextOn", &DocumentSettings::viewTextOn, 668, 256, '%', {}},
        {"viewBackTransparent", &DocumentSettings::viewBackTransparent, 1076, 4, 0xFF, {}},
        {"enhancedScreenProtection", &DocumentSettings::enhancedScreenProtection, 1370, 1, '1', {}},
        {"viewAddUserName", &DocumentSettings::viewAddUserName, 660, 1, 1, {}},
        {"viewAddDateTime", &DocumentSettings::viewAddDateTime, 664, 1, 1, {}},
        {"viewWordWrap", &DocumentSettings::viewWordWrap, 1360, 1, 1, {}},
        {"viewImageOn", &DocumentSettings::viewImageOn, 1084, 264, '/', {}},
        {"viewLimitOn", &DocumentSettings::viewLimitOn, 1356, 4, 25, {}},
        {"viewCustomPlacementOn", &DocumentSettings::viewCustomPlacementOn, 1440, 16, 1, {}},
        {"viewImageBehind", &DocumentSettings::viewImageBehind, 1375, 1, 1, {}},
        {"viewImageNotOnFirstPage", &DocumentSettings::viewImageNotOnFirstPage, 1376, 1, 1, {}},
        {"printTextBehind", &DocumentSettings::printTextBehind, P + 744, 1, 1, {}},
        {"printImageBehind", &DocumentSettings::printImageBehind, P + 751, 1, 1, {}},
        {"printTextNotOnFirstPage", &DocumentSettings::printTextNotOnFirstPage, P + 740, 1, 1, {}},
        {"printImageNotOnFirstPage", &DocumentSettings::printImageNotOnFirstPage, P + 752, 1, 1, {}},
        {"printTextOn", &DocumentSettings::printTextOn, P + 40, 256, 'P', {}},
        {"printBackTransparent", &DocumentSettings::printBackTransparent, P + 448, 4, 0xFF, {}},
        {"printWordWrap", &DocumentSettings::printWordWrap, P + 728, 1, 1, {}},
        {"printImageOn", &DocumentSettings::printImageOn, P + 456, 264, '/', {}},
        {"printCustomPlacementOn", &DocumentSettings::printCustomPlacementOn, P + 792, 16, 10, {}},
        {"fullScreen", &DocumentSettings::fullScreen, 1379, 1, 1, {}},
        {"viewerSizeOn", &DocumentSettings::viewerSizeOn, 1404, 4, 0x20, {}},
        {"hideBookmarks", &DocumentSettings::hideBookmarks, 1382, 1, 1, {}},
        {"enforceDisplay", &DocumentSettings::enforceDisplay, 1383, 1, 1, {}},
    };
    const coretest::ScopedProgramVersion version(1, 0, 0, 0);
    DocumentSettings baseline = coretest::FullRecord();
    // A zero limit and zero systems keep 644, 1366 and 1377 at 0 in the baseline, so the change of
    // a flag that shares them shows on its own.
    baseline.printLimit = 0;
    baseline.printSystems = 0;
    baseline.viewerWidth = 800;  // 0x320: a low byte that is not 0
    // All flags in the table start cleared, so each case turns on exactly one.
    for (const auto& c : cases)
        baseline.*c.flag = 0;
    const auto bytesOf = [](const DocumentSettings& record) {
        const Built built(record);
        EXPECT_TRUE(built.ok);
        std::string bytes(reinterpret_cast<const char*>(&built.params), sizeof built.params);
        bytes.append(reinterpret_cast<const char*>(built.print.get()), sizeof(PrintWatermarkParams));
        bytes.replace(1436, 4, 4, '\0');  // the print block's address differs from build to build
        return bytes;
    };
    // Each case builds twice, with the flag off and on, and compares both blocks of the two builds
    // byte by byte.
    for (const auto& c : cases) {
        DocumentSettings record = baseline;
        if (c.prepare)
            c.prepare(record);
        const std::string before = bytesOf(record);
        record.*c.flag = 1;
        const std::string after = bytesOf(record);
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i])
                changed.push_back(i);
        ASSERT_FALSE(changed.empty()) << c.name;
        // The first changed byte must be the flag's own offset and the last must lie within width,
        // so a flag that also moves bytes elsewhere fails.
        EXPECT_EQ(changed.front(), c.offset) << c.name;
        EXPECT_LT(changed.back(), c.offset + c.width) << c.name;
        // For viewerSizeOn this is 0x20, the low byte of the baseline width 800.
        EXPECT_EQ(static_cast<std::uint8_t>(after[c.offset]), c.firstByte) << c.name;
    }
}

TEST(MakeBuildParams, ValueRulesOfTheBuilder)
{
    // Each case changes one field of the full record and reads one byte or a 32-bit word; offsets
    // from 1464 on lie in the print block. Rules shown: view opacity above 240 becomes 0, page
    // view 0 and 1 swap, custom page size becomes 100 and alone keeps a zoom, all systems and
    // unlimited printing leave zeros, access choice 2 needs at least three publication lines, and
    // the number taken is the third line of the first four-line group whose fourth line is 1, here
    // 31.
    const struct {
        const char* what;
        std::function<void(DocumentSettings&)> change;
        std::size_t offset;
        int width;  // 1 or 4 bytes
        std::uint32_t expected;
    } cases[] = {
        {"opacity 10", [](DocumentSettings& d) { d.viewTextOpacity = 10; }, 1080, 4, 10},
        {"opacity 240 stays", [](DocumentSettings& d) { d.viewTextOpacity = 240; }, 1080, 4, 240},
        {"opacity 241 is opaque", [](DocumentSettings& d) { d.viewTextOpacity = 241; }, 1080, 4, 0},
        {"opacity 255 is opaque", [](DocumentSettings& d) { d.viewTextOpacity = 255; }, 1080, 4, 0},
        {"print opacity 255 stays", [](DocumentSettings& d) { d.printTextOpacity = 255; }, 1464 + 452, 4, 255},
        {"single page is 1", [](DocumentSettings& d) { d.pageView = 0; }, 1380, 1, 1},
        {"continuous is 0", [](DocumentSettings& d) { d.pageView = 1; }, 1380, 1, 0},
        {"facing is 2", [](DocumentSettings& d) { d.pageView = 2; }, 1380, 1, 2},
        {"actual size", [](DocumentSettings& d) { d.pageSize = 0; }, 1381, 1, 0},
        {"fit width", [](DocumentSettings& d) { d.pageSize = 2; }, 1381, 1, 2},
        {"custom size is 100", [](DocumentSettings& d) { d.pageSize = 3; }, 1381, 1, 100},
        {"no zoom without custom size", [](DocumentSettings& d) { d.pageSize = 1; }, 1464 + 16, 4, 0},
        {"printing on Windows only", [](DocumentSettings& d) { d.printSystems = 1; }, 1366, 1, '1'},
        {"printing on all systems", [](DocumentSettings& d) { d.printSystems = 0; }, 1366, 1, 0},
        {"unlimited printing", [](DocumentSettings& d) { d.printLimit = 0; }, 644, 4, 0},
        {"no limit, no no-access flag", [](DocumentSettings& d) { d.printLimit = 0; }, 1377, 1, 0},
        {"access 2 with two lines", [](DocumentSettings& d) { SetNarrowField(d.publicationsText, "A\r\nB\r\n"); },
         1369, 1, 0},
        {"access 2 with three lines", [](DocumentSettings& d) { SetNarrowField(d.publicationsText, "A\r\nB\r\n9\r\n"); },
         1369, 1, 1},
        {"three lines, nothing selected", [](DocumentSettings& d) { SetNarrowField(d.publicationsText, "A\r\nB\r\n9\r\n"); },
         1424, 4, 0},
        {"first selected publication",
         [](DocumentSettings& d) { SetNarrowField(d.publicationsText, "A\r\nB\r\n9\r\n0\r\nC\r\nD\r\n31\r\n1\r\n"); },
         1424, 4, 31},
        {"logo link of 9 characters", [](DocumentSettings& d) { SetNarrowField(d.viewerLogoLink, "http://xy"); },
         1464 + 584, 1, 'h'},
    };
    for (const auto& c : cases) {
        const Built built = BuildWith(c.change);
        ASSERT_TRUE(built.ok) << c.what;
        // An offset at or past sizeof(BuildParams), 1464, is read from the print block after
        // subtracting that size, so 1464 + 452 reads offset 452 there.
        const bool inPrint = c.offset >= sizeof(BuildParams);
        const std::size_t offset = inPrint ? c.offset - sizeof(BuildParams) : c.offset;
        const std::uint32_t actual =
            c.width == 1 ? (inPrint ? ByteAt(*built.print, offset) : ByteAt(built.params, offset))
                         : (inPrint ? U32At(*built.print, offset) : U32At(built.params, offset));
        EXPECT_EQ(actual, c.expected) << c.what;
    }
}

TEST(MakeBuildParams, BuildDateAndExpiryDays)
{
    const std::int64_t today = DayNumber(kJanuary2030);
    // DayNumber counts days with {1899, 12, 30} as day 0, so {2000, 1, 1} is day 36526.
    EXPECT_EQ(DayNumber({1899, 12, 30}), 0);
    EXPECT_EQ(DayNumber({2000, 1, 1}), 36526);
    // Days left are the whole days from the build date to the expiry date, at least 1 once a date
    // is set and capped at 0xFFFFFFFF: today + 30.75 gives 30, while today + 0.5 and a past date
    // give 1.
    const struct {
        double expiryDate;
        std::uint32_t days;
    } cases[] = {
        {0, 0},                                      // no fixed date
        {-1, 0},                                     // the "after N days" mark is no date
        {static_cast<double>(today) + 30.75, 30},    // the time of day does not count
        {static_cast<double>(today) + 1, 1},
        {static_cast<double>(today) + 0.5, 1},       // today: still expiring, not "never"
        {static_cast<double>(today) - 10, 1},        // already past: expiring, not "never"
        {1e300, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        const Built built = BuildWith([&](DocumentSettings& d) { d.expiryDate = c.expiryDate; });
        EXPECT_EQ(U32At(built.params, 1456), c.days) << c.expiryDate;
    }
    const Built january = BuildWith([](DocumentSettings&) {});
    // The build date is stored as year minus 2000, month and day, so kJanuary2030 gives 30, 1, 15.
    EXPECT_EQ(ByteAt(january.params, 1371), 30);
    EXPECT_EQ(ByteAt(january.params, 1372), 1);
    EXPECT_EQ(ByteAt(january.params, 1373), 15);
    DocumentSettings record = coretest::FullRecord();
    // Year 2000 gives year byte 0 and the leap day 29 is kept; year 2255 gives 255, the largest
    // year one byte holds.
    const Built leap(record, UtcDate{2000, 2, 29});
    EXPECT_EQ(ByteAt(leap.params, 1371), 0);
    EXPECT_EQ(ByteAt(leap.params, 1373), 29);
    const Built late(record, UtcDate{2255, 12, 31});
    EXPECT_EQ(ByteAt(late.params, 1371), 255);
}

// Without a date given, the days to a fixed expiry date count from the local
// date, as the date picker chose it: ten days ahead stays ten in every time
// zone, also where the local date is not the UTC date (at any moment it
// differs in at least one of these two zones).
TEST(MakeBuildParams, ExpiryDaysCountFromTheLocalDate)
{
    // TZ is saved here and restored at the end, because setenv and tzset change the time zone for
    // the whole process.
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    const struct {
        const char* zone;
        long offsetSeconds;  // east of UTC
    } zones[] = {{"UTC-14", 14 * 3600}, {"UTC+12", -12 * 3600}};
    for (const auto& z : zones) {
        setenv("TZ", z.zone, 1);
        tzset();
        const std::time_t now = std::time(nullptr);
        // The local day is computed from the epoch: the zone offset is added to the seconds before
        // the whole division by 86400.
        const std::int64_t localDay = DayNumber({1970, 1, 1}) + (static_cast<std::int64_t>(now) + z.offsetSeconds) / 86400;
        DocumentSettings record = coretest::FullRecord();
        // Ten days and a fraction ahead of the local date must give 10 days, since the time of day
        // is dropped.
        record.expiryDate = static_cast<double>(localDay) + 10.75;
        BuildParams params{};
        platform::LowBlock<PrintWatermarkParams> print;
        AttachPrintBlock(params, print);
        std::string summary = kBlankDocumentIdItem;
        std::string error;
        // No date in the context, so the builder must take today's local date rather than the UTC
        // date.
        ASSERT_TRUE(MakeBuildParams(record, params, *print, summary, BuildContext{"Acme ID 7", std::nullopt}, error))
            << error;
        EXPECT_EQ(U32At(params, 1456), 10u) << z.zone;
        const UtcDate local = TodayLocal();
        EXPECT_EQ(DayNumber(local), localDay) << z.zone;
    }
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(MakeBuildParams, LongTextsAreCutButLongPathsRefused)
{
    // The view text of 259 characters is cut to 255 and the font name of 200 to 127, each array
    // keeping its last byte for the terminator.
    const Built longText = BuildWith([](DocumentSettings& d) {
        SetNarrowField(d.viewText, std::string(259, 'v'));
        SetNarrowField(d.viewFontName, std::string(200, 'f'));
        // 254 bytes plus two 2-byte characters: the first ä would need bytes 255 and 256 of a text
        // that holds 255, so both are dropped.
        SetNarrowField(d.unauthorisedMessage, std::string(254, 'm') + "\xC3\xA4\xC3\xA4");
    });
    ASSERT_TRUE(longText.ok);
    EXPECT_EQ(TextAt(longText.params, 668), std::string(255, 'v'));
    EXPECT_EQ(TextAt(longText.params, 928), std::string(127, 'f'));
    EXPECT_EQ(TextAt(longText.params, 128), std::string(254, 'm'));  // never half a character

    // Paths are refused, not cut: splash "/" plus 255 is 256 characters, the print image "/" plus
    // 127 is 128, and the 201-character view image path takes two bytes for each ä in UTF-8.
    const struct {
        const char* what;
        std::function<void(DocumentSettings&)> change;
        const char* named;
    } paths[] = {
        {"splash", [](DocumentSettings& d) { SetWideField(d.splashImagePath, u"/" + std::u16string(255, u'a')); },
         "splash image"},
        {"view image",
         [](DocumentSettings& d) { SetWideField(d.viewImagePath, u"/" + std::u16string(200, u'\u00E4')); },
         "view watermark image"},
        {"print image", [](DocumentSettings& d) { SetWideField(d.printImagePath, u"/" + std::u16string(127, u'p')); },
         "print watermark image"},
    };
    for (const auto& c : paths) {
        const Built built = BuildWith(c.change);
        // A refused build names the path in its error, leaves the summary blank and leaves
        // printAllowed at 640 zero, so nothing was filled.
        EXPECT_FALSE(built.ok) << c.what;
        EXPECT_NE(built.error.find(c.named), std::string::npos) << built.error;
        EXPECT_EQ(built.summary, kBlankDocumentIdItem) << c.what;
        EXPECT_EQ(U32At(built.params, 640), 0u) << c.what;  // nothing filled
    }
    // A long print image path that is not used does not matter.
    const Built unused = BuildWith([](DocumentSettings& d) {
        SetWideField(d.printImagePath, u"/" + std::u16string(200, u'p'));
        d.printImageOn = 0;
    });
    EXPECT_TRUE(unused.ok) << unused.error;
    // The longest path that fits.
    const Built fits = BuildWith([](DocumentSettings& d) { SetWideField(d.printImagePath, u"/" + std::u16string(126, u'p')); });
    // 127 characters plus the terminator fill the 128 bytes of the print image path from 456 to
    // 584 exactly.
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(TextAt(*fits.print, 456).size(), 127u);
}

TEST(MakeBuildParams, WriterVersionComesFromTheProgramFile)
{
    {
        // Each part, 65535 included, is written as a full 32-bit word at 1408 to 1420.
        const coretest::ScopedProgramVersion version(2, 10, 65535, 17);
        const Built built(coretest::FullRecord());
        EXPECT_EQ(U32At(built.params, 1408), 2u);
        EXPECT_EQ(U32At(built.params, 1412), 10u);
        EXPECT_EQ(U32At(built.params, 1416), 65535u);
        EXPECT_EQ(U32At(built.params, 1420), 17u);
    }
    // An unreadable program version leaves all four words zero.
    const coretest::ScopedProgramVersion unreadable;
    const Built built(coretest::FullRecord());
    for (std::size_t offset : {1408, 1412, 1416, 1420})
        EXPECT_EQ(U32At(built.params, offset), 0u) << offset;
}

TEST(BuildFlags, PrintingSetsTheFirstAndEighthCharacter)
{
    // A fresh BuildFlags reads eight '0' characters.
    BuildFlags flags;
    EXPECT_STREQ(flags.text, "00000000");
    BuildParams params{};
    params.printAllowed = 1;
    // Allowed printing sets characters 1 and 8 to '1'; the second call, with printing off, sets
    // them back to '0', so the call overwrites as well as sets.
    SetPrintFlags(flags, params);
    EXPECT_STREQ(flags.text, "10000001");
    params.printAllowed = 0;
    SetPrintFlags(flags, params);
    EXPECT_STREQ(flags.text, "00000000");
}

TEST(CopyViewWatermarkToPrint, TakesTheViewWatermarkAsPrintWatermark)
{
    BuildParams params{};
    // Distinct bytes everywhere, so every copied byte can be traced to its source.
    for (std::size_t i = 0; i < sizeof params; ++i)
        reinterpret_cast<std::uint8_t*>(&params)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Real texts go in over the pattern so the text copies can also be checked as strings.
    std::strcpy(params.viewText, "view text");
    std::strcpy(params.viewFontName, "Tahoma");
    const std::string longImage = "/" + std::string(200, 'i');
    std::memset(params.viewImagePath, 0, sizeof params.viewImagePath);
    // A 201-byte path, longer than the 128 bytes of its print counterpart, to check the cut at
    // 456.
    std::memcpy(params.viewImagePath, longImage.data(), longImage.size());
    // A character flag '1' at 1364, checked to arrive as '1' at 740.
    params.noViewTextOnFirstPage = '1';
    params.viewTextBehind = 0;
    PrintWatermarkParams print{};
    // 0xEE marks every print byte the copy leaves alone.
    std::memset(&print, 0xEE, sizeof print);
    CopyViewWatermarkToPrint(params, print);

    // Copied ranges: text 256 bytes, font size 924 to 296, font name 128 bytes from 928 to 300,
    // one byte 1056 to 428, and 24 bytes from 1060 to 432.
    EXPECT_EQ(0, std::memcmp(&print.printText, &params.viewText, 256));
    EXPECT_EQ(U32At(print, 296), U32At(params, 924));
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const char*>(&print) + 300, reinterpret_cast<const char*>(&params) + 928, 128));
    EXPECT_EQ(ByteAt(print, 428), ByteAt(params, 1056));
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(ByteAt(print, 432 + i), ByteAt(params, 1060 + i)) << i;
    EXPECT_EQ(TextAt(print, 456), longImage.substr(0, 127));  // cut to its array, as text
    // Both 16-byte runs copy as they are: 1340 to 712 and the placement 1440 to 792.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(ByteAt(print, 712 + i), ByteAt(params, 1340 + i)) << i;
        EXPECT_EQ(ByteAt(print, 792 + i), ByteAt(params, 1440 + i)) << i;
    }
    EXPECT_EQ(U32At(print, 728), U32At(params, 1360));
    // The 20 flag bytes 1364 to 1383 map to 740 to 759, except the two behind and first-page bytes
    // of the image.
    for (std::size_t i = 0; i < 20; ++i) {
        if (i == 11 || i == 12)
            continue;  // 751 and 752, below
        EXPECT_EQ(ByteAt(print, 740 + i), ByteAt(params, 1364 + i)) << i;
    }
    EXPECT_EQ(ByteAt(print, 740), '1');  // the character flag as it stands
    // 751 keeps the copied byte when the view text is not behind; 752 is 1
    // because the view text stays off the first page.
    EXPECT_EQ(ByteAt(print, 751), ByteAt(params, 1375));
    EXPECT_EQ(ByteAt(print, 752), 1);
    // Untouched: zoom, the logo link.
    EXPECT_EQ(U32At(print, 16), 0xEEEEEEEEu);
    EXPECT_EQ(ByteAt(print, 584), 0xEE);

    // Now the text is behind and allowed on the first page while both image flags are clear: 751
    // becomes 1 from the text alone and 752 takes the cleared byte 1376.
    params.viewTextBehind = '1';
    params.noViewTextOnFirstPage = 0;
    params.viewImageBehind = 0;
    params.noViewImageOnFirstPage = 0;
    CopyViewWatermarkToPrint(params, print);
    EXPECT_EQ(ByteAt(print, 744), '1');
    EXPECT_EQ(ByteAt(print, 751), 1);
    EXPECT_EQ(ByteAt(print, 752), 0);
}
