/*
 * Converts one document's settings record into the builder's two parameter blocks. MakeBuildParams
 * checks the image paths first, then fills the main block field by field, hands the print
 * watermark and display fields to helpers, and composes the rights summary last from the filled
 * block. Wide text fields become UTF-8 and are cut to fit their arrays, while a path that is too
 * long is refused. The date helpers give the build date and the expiry countdown, using the
 * settings file's day numbers. SetPrintFlags and CopyViewWatermarkToPrint adjust the blocks
 * afterwards, for the build flags and for older formats.
 */
#include "core/publish/BuildParams.h"

#include "common/Text.h"
#include "core/publish/RightsSummary.h"
#include "platform/Utf.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace core {
namespace {

// The largest value a uint32 field holds, kept as a double so DaysToExpiry can compare against it
// before converting.
constexpr double kMaxDays = std::numeric_limits<std::uint32_t>::max();

char CharFlag(std::uint8_t flag)
{
    // A nonzero flag gives the character '1', while zero gives the byte 0, not '0'.
    return flag != 0 ? '1' : 0;
}

template <std::size_t N>
void CopyText(char (&array)[N], std::string_view text)
{
    common::CopyToArray(array, N, text);
}

// A wide path as the builder's narrow text; false when it does not fit the
// array with its terminator.
template <std::size_t N>
bool CopyPath(char (&array)[N], const char16_t (&path)[kPathCapacity], const char* what, std::string& error)
{
    const std::string narrow = platform::Utf16ToUtf8(WideField(path));
    // The length is measured after UTF-8 conversion, where a character outside ASCII takes two to
    // four bytes. The path must leave room for the terminator: an array of 260 allows 259 bytes.
    if (narrow.size() >= N) {
        error = std::string("The ") + what + " path is too long (at most " + std::to_string(N - 1) +
                " bytes): " + narrow;
        return false;
    }
    CopyText(array, narrow);
    return true;
}

// Whole days from today to a fixed expiry date; 0 for none. A date that is
// today or already past gives 1, never 0: 0 would tell the viewer that the
// document does not expire at all. Day numbers of 0 or below are no dates
// (-1 is the settings file's mark of the "after N days" choice).
std::uint32_t DaysToExpiry(double expiryDate, const UtcDate& today)
{
    // Written as !(x > 0) so that a NaN day number also counts as no expiry.
    if (!(expiryDate > 0))
        return 0;
    // trunc drops the time-of-day fraction. For example, expiry 45300.75 with today at 45290 gives
    // 10, and today at 45300 or later gives 0 or less, which is sent as 1.
    const double days = std::trunc(expiryDate - static_cast<double>(DayNumber(today)));
    if (!(days >= 1))
        return 1;
    // Counts at or beyond the uint32 range are clamped to its maximum instead of wrapping.
    return days >= kMaxDays ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(days);
}

bool HasAtLeastLines(std::string_view text, std::size_t count)
{
    return common::SplitLines(text).size() >= count;
}

void FillPrintWatermark(const DocumentSettings& d, PrintWatermarkParams& print, const std::string& printImage)
{
    // With printTextOn off, the print text array keeps the zeros the caller filled.
    if (d.printTextOn)
        CopyText(print.printText, NarrowField(d.printText));
    print.printTextPosition = static_cast<std::uint32_t>(d.printTextPosition);
    print.printTextOpacity = static_cast<std::uint32_t>(d.printTextOpacity);
    print.printWordWrap = d.printWordWrap;
    CopyText(print.printFontName, NarrowField(d.printFontName));
    print.printFontCharset = d.printFontCharset;
    print.printFontSize = d.printFontSize;
    print.printFontHeight = d.printFontHeight;
    print.printFontStyle = d.printFontStyle;
    print.printTextColour = d.printTextColour;
    // -1 marks a transparent background; otherwise the colour's bits pass unchanged as a signed
    // value.
    print.printBackColour = d.printBackTransparent ? -1 : static_cast<std::int32_t>(d.printBackColour);
    if (d.printImageOn) {
        // The path comes from the scratch array MakeBuildParams already checked and converted. The
        // position and opacity are sent only together with the image.
        CopyText(print.printImagePath, printImage);
        print.printImagePosition = static_cast<std::uint32_t>(d.printImagePosition);
        print.printImageOpacity = static_cast<std::uint32_t>(d.printImageOpacity);
    }
    print.printTextBehind = d.printTextBehind;
    print.noPrintTextOnFirstPage = d.printTextNotOnFirstPage;
    print.printImageBehind = d.printImageBehind;
    print.noPrintImageOnFirstPage = d.printImageNotOnFirstPage;
    // The custom placement is copied raw and only when it is on; otherwise the zeros stay.
    if (d.printCustomPlacementOn)
        std::memcpy(print.printCustomPlacement, d.printCustomPlacement, sizeof print.printCustomPlacement);
}

void FillDisplay(const DocumentSettings& d, BuildParams& params, PrintWatermarkParams& print)
{
    params.fullScreen = d.fullScreen;
    // The builder numbers the page views differently: continuous is 0.
    switch (d.pageView) {
    case 0:
        params.pageView = 1;
        break;
    case 1:
        params.pageView = 0;
        break;
    default:
        params.pageView = static_cast<std::uint8_t>(d.pageView);
        break;
    }
    // Width goes in the low 16 bits and height above them: 800 by 600 gives 800 + 65536 × 600 =
    // 39,322,400. 0 means no fixed size.
    params.viewerSize = d.viewerSizeOn ? static_cast<std::uint32_t>(d.viewerWidth) +
                                             65536u * static_cast<std::uint32_t>(d.viewerHeight)
                                       : 0;
    // Page size choice 3 is sent as 100, and the zoom percent travels in the print block instead.
    if (d.pageSize == 3) {
        params.pageSize = 100;
        print.zoomPercent = static_cast<std::uint32_t>(d.zoomPercent);
    } else {
        params.pageSize = static_cast<std::uint8_t>(d.pageSize);
    }
    params.firstPage = static_cast<std::uint32_t>(d.firstPage);
    params.hideBookmarks = d.hideBookmarks;
    params.enforceDisplay = d.enforceDisplay;
}

}  // namespace

UtcDate TodayUtc()
{
    using namespace std::chrono;
    // floor<days> cuts the current instant down to its UTC calendar day.
    const year_month_day ymd{floor<days>(system_clock::now())};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

UtcDate TodayLocal()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own tm rather than the shared static storage localtime
    // returns.
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::int64_t DayNumber(const UtcDate& date)
{
    using namespace std::chrono;
    const sys_days day{year{date.year} / month{static_cast<unsigned>(date.month)} /
                       std::chrono::day{static_cast<unsigned>(date.day)}};
    // Example: 1 January 1900 gives 2, and 1 January 2000 gives 36526.
    const sys_days epoch{year{1899} / December / 30};
    return (day - epoch).count();
}

void SetBuildDate(BuildParams& params, const UtcDate& date)
{
    // Example: 2024 gives 2072 modulo 256, which is 24.
    params.buildYear = static_cast<std::uint8_t>((date.year + 48) % 256);
    params.buildMonth = static_cast<std::uint8_t>(date.month);
    params.buildDay = static_cast<std::uint8_t>(date.day);
}

void AttachPrintBlock(BuildParams& params, const platform::LowBlock<PrintWatermarkParams>& block)
{
    // The cast keeps only the low 32 bits, which is the whole address only for a block below 4
    // GiB.
    params.printBlockAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block.get()));
}

bool MakeBuildParams(const DocumentSettings& d, BuildParams& params, PrintWatermarkParams& print,
                     std::string& rightsSummary, const BuildContext& context, std::string& error)
{
    error.clear();
    // Paths first: a path that does not fit leaves the blocks untouched.
    BuildParams paths{};
    // Zero-initialised scratch blocks whose path arrays alone are used; they are copied across
    // whole once every path has passed.
    PrintWatermarkParams printPaths{};
    // The view and print image paths are checked only when their images are on, so an unused path
    // may be of any length.
    if (!CopyPath(paths.splashImagePath, d.splashImagePath, "splash image", error) ||
        (d.viewImageOn && !CopyPath(paths.viewImagePath, d.viewImagePath, "view watermark image", error)) ||
        (d.printImageOn && !CopyPath(printPaths.printImagePath, d.printImagePath, "print watermark image", error)))
        return false;
    // A context date stands in for both the UTC and the local today, so one given date yields the
    // same build date, expiry count and summary.
    const UtcDate today = context.today ? *context.today : TodayUtc();

    CopyText(params.unauthorisedMessage, NarrowField(d.unauthorisedMessage));
    if (d.viewTextOn)
        CopyText(params.viewText, NarrowField(d.viewText));
    std::memcpy(params.splashImagePath, paths.splashImagePath, sizeof params.splashImagePath);

    params.printAllowed = d.printAllowed;
    if (d.printAllowed) {
        // printSystems 1 or 2 becomes the character '1' or '2'; any other value leaves the
        // caller's zero.
        if (d.printSystems == 1 || d.printSystems == 2)
            params.printSystems = static_cast<std::uint8_t>('0' + d.printSystems);
        // A print limit of 0 or less means unlimited: printLimited, printLimit and
        // noAccessAfterPrints keep their zeros.
        if (d.printLimit > 0) {
            params.printLimited = 1;
            params.printLimit = static_cast<std::uint32_t>(d.printLimit);
            params.noAccessAfterPrints = d.noAccessAfterPrints;
        }
    }

    params.screenCaptureAllowed = CharFlag(d.screenCaptureAllowed);
    params.noViewTextOnFirstPage = CharFlag(d.viewTextNotOnFirstPage);
    params.thinClientAllowed = CharFlag(d.thinClientAllowed);
    params.viewTextBehind = CharFlag(d.viewTextBehind);
    params.enhancedScreenProtection = CharFlag(d.enhancedScreenProtection);
    params.viewsAllowed = d.viewLimitOn ? d.viewLimit : 0;

    const std::string publications = NarrowField(d.publicationsText);
    // A publication number is sent only with access choice 2 and a publications text of at least
    // three lines.
    if (d.accessChoice == 2 && HasAtLeastLines(publications, 3)) {
        params.publicationGiven = 1;
        params.publicationNumber = static_cast<std::uint32_t>(PublicationNumber(publications));
    }

    if (d.viewCustomPlacementOn)
        std::memcpy(params.viewCustomPlacement, d.viewCustomPlacement, sizeof params.viewCustomPlacement);

    SetBuildDate(params, today);

    params.viewWatermarkOn = d.viewWatermarkOn;
    params.printWatermarkOn = d.printWatermarkOn;
    params.addUserName = d.viewAddUserName;
    params.addDateTime = d.viewAddDateTime;
    params.viewTextPosition = static_cast<std::uint32_t>(d.viewTextPosition);
    CopyText(params.viewFontName, NarrowField(d.viewFontName));
    params.viewFontCharset = d.viewFontCharset;
    params.viewFontSize = d.viewFontSize;
    params.viewFontHeight = d.viewFontHeight;
    params.viewFontStyle = d.viewFontStyle;
    params.viewTextColour = d.viewTextColour;
    params.viewBackColour = d.viewBackTransparent ? -1 : static_cast<std::int32_t>(d.viewBackColour);

    if (d.viewImageOn) {
        std::memcpy(params.viewImagePath, paths.viewImagePath, sizeof params.viewImagePath);
        params.viewImagePosition = static_cast<std::uint32_t>(d.viewImagePosition);
        params.viewImageOpacity = static_cast<std::uint32_t>(d.viewImageOpacity);
    }

    params.viewWordWrap = d.viewWordWrap;
    // The expiry date is a local date: the days count from the local today.
    params.daysToExpiry = DaysToExpiry(d.expiryDate, context.today ? *context.today : TodayLocal());
    params.expireAfterDays = static_cast<std::uint32_t>(d.expireAfterDays);
    params.validityDays = d.validityDays;
    params.macDisallowed = d.macDisallowed;

    // Opacities above 240 are sent as 0, which the builder takes as opaque.
    params.viewTextOpacity = d.viewTextOpacity > 240 ? 0 : static_cast<std::uint32_t>(d.viewTextOpacity);

    params.viewImageBehind = d.viewImageBehind;
    params.noViewImageOnFirstPage = d.viewImageNotOnFirstPage;

    // The print image path is read back from the scratch array, which stays empty when the print
    // image is off.
    FillPrintWatermark(d, print, common::FromArray(printPaths.printImagePath, sizeof printPaths.printImagePath));

    const std::string logoLink = NarrowField(d.viewerLogoLink);
    // A logo link of 8 bytes or fewer is not sent, so the field stays zero.
    if (logoLink.size() > 8)
        CopyText(print.viewerLogoLink, logoLink);

    FillDisplay(d, params, print);

    // Runs only after every params field is set, because the summary is composed from params, with
    // the same today as the build date.
    ComposeRightsSummary(context.publisherIdentity, params, rightsSummary, false, today);
    return true;
}

void SetPrintFlags(BuildFlags& flags, const BuildParams& params)
{
    // Example: printAllowed 1 puts '1' at indices 0 and 7; any other value, 0 included, puts '0'
    // there.
    const char printing = params.printAllowed == 1 ? '1' : '0';
    flags.text[0] = printing;
    flags.text[7] = printing;
}

void CopyViewWatermarkToPrint(const BuildParams& params, PrintWatermarkParams& print)
{
    // The text and font name are copied as raw array bytes, terminators and trailing bytes
    // included.
    std::memcpy(print.printText, params.viewText, sizeof print.printText);
    print.printTextPosition = params.viewTextPosition;
    std::memcpy(print.printFontName, params.viewFontName, sizeof print.printFontName);
    print.printFontCharset = params.viewFontCharset;
    print.printFontSize = params.viewFontSize;
    print.printFontHeight = params.viewFontHeight;
    print.printFontStyle = params.viewFontStyle;
    print.printTextColour = params.viewTextColour;
    print.printBackColour = params.viewBackColour;
    print.printTextOpacity = params.viewTextOpacity;
    // The image path goes through CopyText, which cuts it to the print array.
    CopyText(print.printImagePath, common::FromArray(params.viewImagePath, sizeof params.viewImagePath));
    print.printImagePosition = params.viewImagePosition;
    print.printImageOpacity = params.viewImageOpacity;
    static_assert(sizeof print.reserved720 == sizeof params.reserved1348);
    std::memcpy(print.reserved720, params.reserved1348, sizeof print.reserved720);
    print.printWordWrap = params.viewWordWrap;
    std::memcpy(print.printCustomPlacement, params.viewCustomPlacement, sizeof print.printCustomPlacement);

    // The twenty flag bytes 1364-1383 as they stand, to 740-759.
    constexpr std::size_t kFlagBytes = 20;
    // One copy of all twenty bytes relies on both structs laying out these flag fields in the same
    // order from those two offsets.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&print) + offsetof(PrintWatermarkParams, noPrintTextOnFirstPage),
                reinterpret_cast<const std::uint8_t*>(&params) + offsetof(BuildParams, noViewTextOnFirstPage),
                kFlagBytes);
    // Runs after the block copy, so a '1' in the view text flags also sets the matching print
    // image flags; anything else leaves the copied values.
    if (params.viewTextBehind == '1')
        print.printImageBehind = 1;
    if (params.noViewTextOnFirstPage == '1')
        print.noPrintImageOnFirstPage = 1;
}

}  // namespace core
