// The "Settings" section of the settings file: reading it into the pages'
// values and the template record, writing it back, and the value forms.

#include "core/settings/SettingsRecord.h"

#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Utf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <sstream>
#include <sys/time.h>

namespace settings {

// --- Value forms ---------------------------------------------------------------

std::string ToStoredLines(std::string_view text)
{
    // Only CR LF pairs become "<br>"; a lone LF or CR stays as it is.
    return common::ReplaceAll(text, "\r\n", "<br>");
}

std::string FromStoredLines(std::string_view stored)
{
    // "<br>" is matched in any letter case, so "<BR>" from a hand-edited file also becomes CR LF.
    return common::ReplaceAllNoCase(stored, "<br>", "\r\n");
}

namespace {

// 86400 seconds; dividing by it turns a time of day into the fraction of a day number.
constexpr double kSecondsPerDay = 24.0 * 60 * 60;

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Counts the year from 1 March, so February's leap day falls at the end of the year: January
    // and February belong to the previous year, and the month lengths before them no longer depend
    // on the year.
    year -= month <= 2;
    // An era is 400 years, or 146097 days; subtracting 399 makes the division round down for
    // negative years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Day within the March-based year: March is month 0, and (153 * m + 2) / 5 gives the days
    // before month m, e.g. 31 for April and 61 for May.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    // Adds a leap day every fourth year and removes one every hundredth; the four-hundredth comes
    // from the era.
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count from 1 March of year 0 to 1 January 1970. For 1970-01-01 the year
    // becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Day numbers count from 30 December 1899; kDayZero is -25569, so 1 January 1970 is day 25569.
const std::int64_t kDayZero = DaysFromCivil(1899, 12, 30);

}  // namespace

double DayNumberOfLocalTime(const std::tm& local)
{
    // Whole days come from the tm date fields, taken as they stand with no time zone applied.
    const std::int64_t days =
        DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) -
        kDayZero;
    // The time of day is added as a fraction: 18:00:00 adds 64800 / 86400 = 0.75.
    return static_cast<double>(days) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / kSecondsPerDay;
}

double DayNumberNow()
{
    timeval now{};
    // Microseconds give the day number sub-second precision; localtime_r fills a local tm instead
    // of a shared buffer.
    gettimeofday(&now, nullptr);
    std::tm local{};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    return DayNumberOfLocalTime(local) + now.tv_usec / 1e6 / kSecondsPerDay;
}

std::string DayNumberText(double dayNumber)
{
    char text[32];
    // %.15g keeps up to 15 significant digits: 45000.75 is written "45000.75", and a whole day as
    // "45000" with no decimal point.
    std::snprintf(text, sizeof text, "%.15g", dayNumber);
    // The C library writes the decimal point of the process locale.
    std::string result = text;
    for (char& c : result)
        if (c == ',')
            c = '.';
    return result;
}

double ParseDayNumber(std::string_view text)
{
    std::istringstream in{std::string(text)};
    // The classic locale reads "." as the decimal point whatever the process locale is, matching
    // DayNumberText.
    in.imbue(std::locale::classic());
    double value = 0;
    // Unreadable text gives 0, which ReadSection takes as "never expires". Text after a leading
    // number is ignored: "45000x" reads as 45000.
    if (!(in >> value))
        return 0;
    return value;
}

std::string OffsetText(std::int32_t offset)
{
    // Written as unsigned 32 bits: -1 becomes "4294967295".
    return std::to_string(static_cast<std::uint32_t>(offset));
}

std::int32_t ParseOffset(std::string_view text)
{
    const std::string trimmed = common::Trim(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    // from_chars accepts a leading '-' but not '+', hence the removal above; the whole remaining
    // text must be a number.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Empty text, partly numeric text, or a number beyond 64 bits gives 0.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return 0;
    // The value wraps to 32 bits, so "4294967295" and "-1" both give -1, and
    // ParseOffset(OffsetText(x)) returns x.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

namespace {

constexpr int kPixelsPerInch = 96;
constexpr int kPointsPerInch = 72;

// a * b / c rounded to the nearest whole number, halves away from zero.
int MulDiv(int a, int b, int c)
{
    // With a = -12, b = 72 and c = 96, the exact -9 stays -9; a result of -9.5 would become -10,
    // because halves go away from zero.
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

}  // namespace

int FontSizeOfHeight(int height)
{
    // A negative pixel height gives a positive point size: -12 pixels at 96 per inch is 9 points.
    return -MulDiv(height, kPointsPerInch, kPixelsPerInch);
}

int FontHeightOfSize(int points)
{
    // 9 points gives -12; 512 points gives -lround(682.67) = -683, the kFontPixels bound.
    return -MulDiv(points, kPixelsPerInch, kPointsPerInch);
}

// --- Keys ----------------------------------------------------------------------

namespace {

// How a key's value is checked and described: Flag is 0 or 1; Colour is 0x00BBGGRR; BackColour
// also allows -1 for transparent; Expiry takes 0, -1 or a date; Offset takes 32 bits, signed or
// not.
enum class Form { Integer, Flag, Text, Lines, Colour, BackColour, Expiry, Offset };

// One key of the section with the values the pages let a user choose: a
// number from `minimum` to `maximum`; for a text its most characters (Text,
// as a line edit counts them) or bytes of its stored lines (Lines, as the
// memo boxes count them: UTF-8 with CR LF for each line break). The meaning
// is what "jxd publish --help" shows.
struct Key {
    const char* name;
    Form form;
    // minimum and maximum are not used for Expiry, whose range RangeText and CheckValue state
    // themselves; the table gives it 0 and 0.
    std::int64_t minimum;
    std::int64_t maximum;
    // Shown in CheckValue's errors and in SettableKeys.
    const char* meaning;
};

constexpr int kSpinMax = 34000;                   // every spin box's maximum
constexpr std::int64_t kRgb = 0xFFFFFF;           // colours are 0x00BBGGRR
constexpr std::int64_t kFontPoints = 512;         // the font dialog's largest size
constexpr std::int64_t kFontPixels = -683;        // its height at 96 pixels per inch
constexpr std::int64_t kOffsetLeast = INT32_MIN;  // offsets: 32 bits, signed or not
constexpr std::int64_t kOffsetMost = UINT32_MAX;

// Position list shared by WTPos and WPrnTPos, joined into their meanings by string-literal
// concatenation; it is undefined again after the table.
#define JXD_TEXT_POSITIONS                                                                                          \
    "0 center, 1 top left, 2 top center, 3 top right, 4 bottom left, 5 bottom center, 6 bottom right, 7 top left " \
    "and bottom left, 8 top center and bottom center, 9 top right and bottom right, 10 across the page, 11 top, "  \
    "center and bottom"
// For WImagePos and WPrnImagePos: seven entries, 0 to 6, matching those keys' maximum.
#define JXD_IMAGE_POSITIONS \
    "0 center, 1 top left, 2 top center, 3 top right, 4 bottom left, 5 bottom center, 6 bottom right"

// In the order a save writes them.
const Key kKeys[] = {
    {"CheckDSFullScreen", Form::Flag, 0, 1, "open the documents in full screen mode"},
    {"CheckDSHideBookmark", Form::Flag, 0, 1, "hide the bookmark panel"},
    {"CheckDSEnforce", Form::Flag, 0, 1, "enforce the display settings"},
    {"CmbDSPageView", Form::Integer, 0, 2, "page view: 0 single page, 1 continuous, 2 facing"},
    {"CheckDSWinSize", Form::Flag, 0, 1, "give the viewer window the size SpinDSViewerWidth x SpinDSViewerHeight"},
    {"SpinDSViewerWidth", Form::Integer, 1, kSpinMax, "width of the viewer window in pixels"},
    {"SpinDSViewerHeight", Form::Integer, 1, kSpinMax, "height of the viewer window in pixels"},
    {"CmbDSZoomFactor", Form::Integer, 0, 3, "zoom: 0 actual size, 1 fit page, 2 fit width, 3 SpinDSZoomFactor"},
    {"SpinDSZoomFactor", Form::Integer, 10, 250, "custom zoom in percent"},
    {"SpinDSOpenAtPage", Form::Integer, 1, kSpinMax, "page the documents open at"},
    {"AddWTextOnView", Form::Flag, 0, 1, "add the text watermark when viewing"},
    {"CustMsg", Form::Lines, 0, 255, "message displayed on unauthorized use"},
    {"WCustText", Form::Lines, 0, 255, "text watermark when viewing"},
    {"Splash", Form::Text, 0, 255, "splash image file"},
    {"PrintAllow", Form::Flag, 0, 1, "allow printing"},
    {"PrintLimit", Form::Flag, 0, 1, "limit the printed copies to PrintLimitTo"},
    {"PrintLimitTo", Form::Integer, 1, kSpinMax, "most printed copies"},
    {"UserCanPrint", Form::Integer, 0, 2, "printing on: 0 all systems, 1 only Windows, 2 only Macintosh"},
    {"DisallowMac", Form::Flag, 0, 1, "disallow use on Macintosh operating systems"},
    {"ViewLimit", Form::Flag, 0, 1, "limit the views to ViewLimitTo"},
    {"ViewLimitTo", Form::Integer, 1, kSpinMax, "most views"},
    {"NoWOneFirst", Form::Flag, 0, 1, "no text watermark on the first page when viewing"},
    {"NoRemote", Form::Flag, 0, 1, "allow thin client and virtual environments"},
    {"AllowScreenCap", Form::Flag, 0, 1, "allow screen capture"},
    {"EnchScreenCapt", Form::Flag, 0, 1, "enhanced screen grabber protection"},
    {"WOrder", Form::Integer, 0, 1, "text watermark when viewing: 0 on top of the page, 1 behind it"},
    {"WWhenView", Form::Flag, 0, 1, "add a watermark when viewing"},
    {"WWhenPrint", Form::Flag, 0, 1, "add a watermark when printing"},
    {"WUser", Form::Flag, 0, 1, "add the user name to the watermark"},
    {"WTime", Form::Flag, 0, 1, "add the date and time to the watermark"},
    {"WTPos", Form::Integer, 0, 11, "position of the text watermark when viewing: " JXD_TEXT_POSITIONS},
    {"WWordWrap", Form::Flag, 0, 1, "word wrap of the text watermark when viewing"},
    {"WTFontFace", Form::Text, 0, 255, "font of the text watermark when viewing (empty: Tahoma)"},
    {"WTFontCharset", Form::Integer, 0, 255, "character set of that font"},
    {"WTFontSize", Form::Integer, 1, kFontPoints, "size of that font in points"},
    {"WTFontHeight", Form::Integer, kFontPixels, -1, "height of that font in pixels, negative"},
    {"WTFontStyle", Form::Integer, 0, 15, "style of that font: the sum of bold 8, italic 4, underline 2, strike-out 1"},
    {"WTFontColor", Form::Colour, 0, kRgb, "colour of the text watermark when viewing"},
    {"WBkColor", Form::BackColour, -1, kRgb, "background of the text watermark when viewing"},
    {"WAddImage", Form::Flag, 0, 1, "add the image watermark when viewing"},
    {"WImage", Form::Text, 0, 255, "image file of the watermark when viewing"},
    {"WImagePos", Form::Integer, 0, 6, "position of the image watermark when viewing: " JXD_IMAGE_POSITIONS},
    {"WImageAlpha", Form::Integer, 10, 255, "opacity of the image watermark when viewing"},
    {"WTextAlpha", Form::Integer, 10, 255, "opacity of the text watermark when viewing"},
    {"Expiry", Form::Expiry, 0, 0,
     "when the documents expire: 0 never, -1 ExpiryAfter days after first use, else at the date"},
    {"ExpiryAfter", Form::Integer, 1, kSpinMax, "days from first use until the documents expire (with Expiry=-1)"},
    {"Validity", Form::Integer, -1, kSpinMax,
     "how often the viewer checks a document's validity: 0 never, -1 each time it is opened, N every N days"},
    {"DocAccess", Form::Integer, 0, 2,
     "who can use the documents: 0 all customers, 1 selected customers (allocated individually), 2 customers "
     "belonging to the selected publication"},
    {"DocPubID", Form::Integer, 0, INT32_MAX, "id of the selected publication (0: none)"},
    {"WCP", Form::Flag, 0, 1, "custom watermark placement when viewing"},
    {"WCPup", Form::Offset, kOffsetLeast, kOffsetMost, "custom placement offset of the top text when viewing"},
    {"WCPcenter", Form::Offset, kOffsetLeast, kOffsetMost, "custom placement offset of the center text when viewing"},
    {"WCPbottom", Form::Offset, kOffsetLeast, kOffsetMost, "custom placement offset of the bottom text when viewing"},
    {"WCPimage", Form::Offset, kOffsetLeast, kOffsetMost, "custom placement offset of the image when viewing"},
    {"WImgOrder", Form::Integer, 0, 1, "image watermark when viewing: 0 on top of the page, 1 behind it"},
    {"NoWImgOnFirst", Form::Flag, 0, 1, "no image watermark on the first page when viewing"},
    {"AddWTextOnPrint", Form::Flag, 0, 1, "add the text watermark when printing"},
    {"WPrnCustText", Form::Lines, 0, 255, "text watermark when printing"},
    {"WPrnTPos", Form::Integer, 0, 11, "position of the text watermark when printing: " JXD_TEXT_POSITIONS},
    {"WPrnTextAlpha", Form::Integer, 10, 255, "opacity of the text watermark when printing"},
    {"WPrnWordWrap", Form::Flag, 0, 1, "word wrap of the text watermark when printing"},
    {"WTPrnFontFace", Form::Text, 0, 255, "font of the text watermark when printing (empty: Tahoma)"},
    {"WTPrnFontCharset", Form::Integer, 0, 255, "character set of that font"},
    {"WTPrnFontSize", Form::Integer, 1, kFontPoints, "size of that font in points"},
    {"WTPrnFontHeight", Form::Integer, kFontPixels, -1, "height of that font in pixels, negative"},
    {"WTPrnFontStyle", Form::Integer, 0, 15,
     "style of that font: the sum of bold 8, italic 4, underline 2, strike-out 1"},
    {"WTPrnFontColor", Form::Colour, 0, kRgb, "colour of the text watermark when printing"},
    {"WPrnBkColor", Form::BackColour, -1, kRgb, "background of the text watermark when printing"},
    {"WPrnOrder", Form::Integer, 0, 1, "text watermark when printing: 0 on top of the page, 1 behind it"},
    {"NoWPrnOnFirst", Form::Flag, 0, 1, "no text watermark on the first page when printing"},
    {"WPrnAddImage", Form::Flag, 0, 1, "add the image watermark when printing"},
    {"WPrnImage", Form::Text, 0, 255, "image file of the watermark when printing"},
    {"WPrnImagePos", Form::Integer, 0, 6, "position of the image watermark when printing: " JXD_IMAGE_POSITIONS},
    {"WPrnImageAlpha", Form::Integer, 10, 255, "opacity of the image watermark when printing"},
    {"WPrnImgOrder", Form::Integer, 0, 1, "image watermark when printing: 0 on top of the page, 1 behind it"},
    {"NoWPrnImgOnFirst", Form::Flag, 0, 1, "no image watermark on the first page when printing"},
    {"NoViewAfterPrnDepleted", Form::Flag, 0, 1, "no access after the print copies are depleted"},
    {"WCPPrn", Form::Flag, 0, 1, "custom watermark placement when printing"},
    {"WCPupPrn", Form::Offset, kOffsetLeast, kOffsetMost, "custom placement offset of the top text when printing"},
    {"WCPcenterPrn", Form::Offset, kOffsetLeast, kOffsetMost,
     "custom placement offset of the center text when printing"},
    {"WCPbottomPrn", Form::Offset, kOffsetLeast, kOffsetMost,
     "custom placement offset of the bottom text when printing"},
    {"WCPimagePrn", Form::Offset, kOffsetLeast, kOffsetMost, "custom placement offset of the image when printing"},
    {"EditViewerLogo", Form::Text, 0, 127, "viewer logo link (used when longer than 5 characters)"},
};

#undef JXD_TEXT_POSITIONS
#undef JXD_IMAGE_POSITIONS

// Offset i of a document's custom placement goes to key i: top text, center text, bottom text,
// then image. ReadOffsets and Writer::Placement rely on this order.
const char* const kViewPlacementKeys[4] = {"WCPup", "WCPcenter", "WCPbottom", "WCPimage"};
const char* const kPrintPlacementKeys[4] = {"WCPupPrn", "WCPcenterPrn", "WCPbottomPrn", "WCPimagePrn"};

const Key* FindKey(std::string_view name)
{
    // Letter case is ignored, so "printallow" finds PrintAllow; the pointer points into the static
    // table and stays valid for the run.
    for (const Key& key : kKeys)
        if (common::EqualsNoCase(key.name, name))
            return &key;
    return nullptr;
}

// A YYYY-MM-DD date as the day number of its midnight; false for other text.
bool ParseIsoDate(std::string_view text, double& dayNumber)
{
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Exactly ten characters, with dashes at positions 4 and 7.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    const auto number = [&text](std::size_t at, std::size_t length, auto& value) {
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
        // Each field must be numeric over its whole width: "2024-1a-05" fails on the month.
        return error == std::errc() && end == text.data() + at + length;
    };
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || month < 1 || month > 12 || day < 1 ||
        day > 31)
        return false;
    // No 31 February: the date must survive the trip through the calendar.
    const std::int64_t days = DaysFromCivil(year, month, day);
    const std::int64_t nextMonth = month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, month + 1, 1);
    // A day past the end of its month lands on or after the first of the next month: 2023-02-31
    // counts as 3 March, which is not before 1 March, so it is refused.
    if (days >= nextMonth)
        return false;
    // Midnight: whole days since 30 December 1899, with no fraction.
    dayNumber = static_cast<double>(days - kDayZero);
    return true;
}

// The first day the expiry picker offers (tomorrow), and the day after its
// last (31 December 9999).
double EarliestExpiry()
{
    // Midnight at the start of tomorrow: a current day number of 45000.6 gives 45001.
    return std::floor(DayNumberNow()) + 1;
}
// Day number of 1 January 10000; accepted dates stay strictly below it.
const double kPastLatestExpiry = static_cast<double>(DaysFromCivil(10000, 1, 1) - kDayZero);

// Text of the allowed values, used in CheckValue's errors and in SettableKeys.
std::string RangeText(const Key& key)
{
    const auto number = [](std::int64_t value) { return std::to_string(value); };
    switch (key.form) {
    case Form::Flag:
        return "0 or 1";
    case Form::Integer:
    case Form::Colour:
    case Form::Offset:
        return number(key.minimum) + " to " + number(key.maximum);
    case Form::BackColour:
        return "-1 (transparent) or 0 to " + number(key.maximum);
    case Form::Text:
        return "a text of up to " + number(key.maximum) + " characters";
    case Form::Lines:
        return "a text of up to " + number(key.maximum) + " bytes in UTF-8, <br> for a line break (2 bytes)";
    case Form::Expiry:
        return "0, -1, or a date from tomorrow to 9999-12-31 as YYYY-MM-DD or a day number";
    }
    return {};
}

// Checks value against the key's form and range. It gives the normalised text to store and, when
// the value is invalid, a message naming the key, its allowed values and its meaning.
bool CheckValue(const Key& key, std::string_view value, std::string& normalised, std::string& error)
{
    // As the file's reader gives values: trimmed, one pair of quotes removed.
    normalised = common::Trim(value);
    // One matching pair of quotes, double or single, is removed; a value that opens with one kind
    // of quote and closes with the other keeps both.
    if (normalised.size() >= 2 && (normalised.front() == '"' || normalised.front() == '\'') &&
        normalised.back() == normalised.front())
        normalised = normalised.substr(1, normalised.size() - 2);
    // Numeric forms are checked on the trimmed text as given, without quote removal.
    const std::string trimmed = common::Trim(value);
    bool valid = false;
    switch (key.form) {
    case Form::Text:
        // Text counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
        // two.
        valid = platform::Utf8ToUtf16(normalised).size() <= static_cast<std::size_t>(key.maximum);
        break;
    case Form::Lines:
        // Lines counts bytes after "<br>" becomes CR LF: "a<br>b" is 4 bytes.
        valid = FromStoredLines(normalised).size() <= static_cast<std::size_t>(key.maximum);
        break;
    case Form::Integer:
    case Form::Flag:
    case Form::Colour:
    case Form::BackColour: {
        std::int32_t number = 0;
        // ParseInteger must succeed for an int32, and the number must lie in the key's range; for
        // BackColour that range is -1 to 0xFFFFFF.
        valid = platform::IniFile::ParseInteger(trimmed, number) && number >= key.minimum && number <= key.maximum;
        break;
    }
    case Form::Offset: {
        std::int64_t wide = 0;
        std::string_view digits = trimmed;
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), wide);
        // Offsets are checked over 64 bits against INT32_MIN to UINT32_MAX, so "-1" and
        // "4294967295" both pass.
        valid = !digits.empty() && failure == std::errc() && end == digits.data() + digits.size() &&
                wide >= key.minimum && wide <= key.maximum;
        break;
    }
    case Form::Expiry: {
        double dayNumber = 0;
        if (ParseIsoDate(trimmed, dayNumber)) {
            // A date is replaced by its day number text, so the stored value is "45305" instead of
            // "2024-01-14".
            normalised = DayNumberText(dayNumber);
        } else {
            std::istringstream in{trimmed};
            in.imbue(std::locale::classic());
            // The number must use up the whole text and be finite: "45300.5" passes, "45300 days"
            // does not.
            if (!(in >> dayNumber) || in.peek() != std::char_traits<char>::eof() || !std::isfinite(dayNumber))
                break;
        }
        // Never, some days after first use, or a date the picker offers.
        valid = dayNumber == 0 || dayNumber == -1 || (dayNumber >= EarliestExpiry() && dayNumber < kPastLatestExpiry);
        break;
    }
    }
    if (!valid)
        error = std::string("The value of ") + key.name + " must be " + RangeText(key) + ": \"" + std::string(value) +
                "\" (" + key.name + ": " + key.meaning + ").";
    return valid;
}

// Reads with the overrides first; each read falls back on the default it is
// given. Texts that are not UTF-8 were written on Windows and are read as
// Windows-1252.
class Reader {
public:
    // Holds references only, so the file and the overrides must outlive the Reader.
    Reader(const platform::IniFile& file, const Overrides& overrides) : m_file(file), m_overrides(overrides) {}

    std::string Text(const char* key, const std::string& defaultValue) const
    {
        // An override wins over the file and is returned as given, without the Windows-1252
        // conversion.
        if (const Override* value = Find(key))
            return value->value;
        return platform::Utf8OrWindows1252(m_file.ReadString(kSection, key, defaultValue));
    }
    std::int32_t Integer(const char* key, std::int32_t defaultValue) const
    {
        if (const Override* value = Find(key)) {
            std::int32_t number = 0;
            // An override that is not an integer falls back to the default, not to the file's
            // value.
            return platform::IniFile::ParseInteger(common::Trim(value->value), number) ? number : defaultValue;
        }
        return m_file.ReadInteger(kSection, key, defaultValue);
    }
    bool Flag(const char* key, bool defaultValue) const { return Integer(key, defaultValue ? 1 : 0) != 0; }
    // A stored index outside the list leaves the choice as it is.
    void Index(const char* key, int count, int& index, int defaultValue) const
    {
        // An absent key gives defaultValue, which is then applied like a stored value.
        const int value = Integer(key, defaultValue);
        if (value >= 0 && value < count)
            index = value;
    }
    // Without a separate default, an absent key leaves the current choice as it is.
    void Index(const char* key, int count, int& index) const { Index(key, count, index, index); }
    // Spin boxes and bars set directly keep a value within their range.
    int Clamped(const char* key, int defaultValue, int minimum, int maximum) const
    {
        // Out-of-range values are pulled to the nearest bound: 300 against 10 to 255 gives 255.
        return std::clamp(Integer(key, defaultValue), minimum, maximum);
    }
    // The page walker's rule: a value outside the range sets the minimum.
    void Walked(const char* key, int& value, int minimum, int maximum) const
    {
        const int stored = Integer(key, value);
        // 300 for SpinDSZoomFactor (10 to 250) gives 10, not 250 as Clamped would; an absent key
        // keeps the current value.
        value = stored < minimum || stored > maximum ? minimum : stored;
    }
    void Walked(const char* key, bool& value) const { value = Flag(key, value); }
    // Stored "<br>" markers come back as CR LF.
    std::string Lines(const char* key) const { return FromStoredLines(Text(key, "")); }
    // An image or splash path whose file is gone is dropped.
    std::string ExistingFile(const char* key) const
    {
        std::string path = Text(key, "");
        if (!platform::IsExistingFile(path))
            path.clear();
        return path;
    }

private:
    const Override* Find(const char* key) const
    {
        // The loop does not stop at the first match, so the last matching override wins.
        const Override* found = nullptr;
        for (const Override& value : m_overrides)
            if (common::EqualsNoCase(value.key, key))
                found = &value;
        return found;
    }

    const platform::IniFile& m_file;
    const Overrides& m_overrides;
};

template <std::size_t N>
void SetWide(char16_t (&field)[N], const std::string& text)
{
    std::u16string wide = platform::Utf8ToUtf16(text);
    // Cuts to N - 1 UTF-16 units; when the first unit cut off is a low surrogate, its high
    // surrogate goes too. For N = 4 and "ab" followed by U+1F600 (D83D DE00), n starts at 3, DE00
    // is a low surrogate, and "ab" is kept.
    if (wide.size() > N - 1) {
        std::size_t n = N - 1;
        if (wide[n] >= 0xDC00 && wide[n] <= 0xDFFF)  // do not keep half of a pair
            --n;
        wide.resize(n);
    }
    core::SetWideField(field, wide);
}

template <std::size_t N>
void SetNarrow(char (&field)[N], const std::string& text)
{
    common::CopyToArray(field, N, text);
}

// The record takes each value as the font has it right after the step.
template <std::size_t N>
void ReadFont(const Reader& read, const std::string& prefix, PageFont& font, char (&name)[N], std::uint8_t& charset,
              std::int32_t& size, std::int32_t& height, std::int32_t& style)
{
    // An absent key gives Tahoma; a stored empty face keeps the font's current name.
    const std::string face = read.Text((prefix + "FontFace").c_str(), "Tahoma");
    if (!face.empty())
        font.name = face;
    SetNarrow(name, font.name);
    // Charset defaults to 1 and is kept to its low byte.
    font.charset = read.Integer((prefix + "FontCharset").c_str(), 1) & 0xFF;
    charset = static_cast<std::uint8_t>(font.charset);
    // The size goes to a pixel height and back, so the record holds the size that a whole-pixel
    // height gives: 10 points becomes -13 pixels, and that again 10 points.
    font.height = FontHeightOfSize(read.Integer((prefix + "FontSize").c_str(), 9));
    size = FontSizeOfHeight(font.height);
    // The stored height, -12 when absent, then replaces the one derived from the size, so the page
    // font and the record take their height from FontHeight alone.
    font.height = read.Integer((prefix + "FontHeight").c_str(), -12);
    height = font.height;
    // The fonts start bold; only a stored style replaces that.
    font.style = read.Integer((prefix + "FontStyle").c_str(), font.style) & 0x0F;
    style = font.style;
}

// Reads one background key into both the page and the record.
void ReadBackColour(const Reader& read, const char* key, std::uint32_t& pageColour, bool& pageTransparent,
                    std::uint32_t& colour, std::uint8_t& transparent)
{
    // Absent: 16777215, that is 0xFFFFFF.
    const std::int32_t value = read.Integer(key, 16777215);
    // -1 marks transparency and leaves both colour fields as they were.
    if (value == -1) {
        pageTransparent = true;
        transparent = 1;
        return;
    }
    // Any other value is masked to 24 bits; the transparency flags are not cleared here.
    pageColour = static_cast<std::uint32_t>(value) & 0xFFFFFF;
    colour = pageColour;
}

void ReadOffsets(const Reader& read, const char* const (&keys)[4], std::int32_t (&offsets)[4])
{
    // Each offset text defaults to "0" and goes through ParseOffset, so bad text also gives 0.
    for (int i = 0; i < 4; ++i)
        offsets[i] = ParseOffset(read.Text(keys[i], "0"));
}

std::size_t WideLength(const std::string& text)
{
    // Length in UTF-16 units, the way a line edit counts characters.
    return platform::Utf8ToUtf16(text).size();
}

}  // namespace

const std::vector<std::string>& SettingsKeyNames()
{
    // Built once, on the first call, in kKeys order; later calls return the same vector.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Key& key : kKeys)
            all.emplace_back(key.name);
        return all;
    }();
    return names;
}

const std::vector<SettableKey>& SettableKeys()
{
    static const std::vector<SettableKey> keys = [] {
        std::vector<SettableKey> all;
        for (const Key& key : kKeys)
            all.push_back({key.name, RangeText(key), key.meaning});
        return all;
    }();
    return keys;
}

// Checks one KEY=VALUE and adds it to overrides, or replaces the value already there. It returns
// false with error for a missing '=', an unknown key or a value out of range.
bool AddOverride(Overrides& overrides, std::string_view keyEqualsValue, std::string& error)
{
    // Splits at the first '=', so a value may itself contain '='.
    const std::size_t equals = keyEqualsValue.find('=');
    if (equals == std::string_view::npos) {
        error = "A setting is given as KEY=VALUE: \"" + std::string(keyEqualsValue) + "\".";
        return false;
    }
    // The name is trimmed, then matched without regard to letter case.
    const std::string name = common::Trim(keyEqualsValue.substr(0, equals));
    const Key* key = FindKey(name);
    if (!key) {
        error = "Unknown setting \"" + name + "\".";
        return false;
    }
    std::string value;
    // The value is stored in the form CheckValue gives: trimmed, quotes removed, and a date as a
    // day number.
    if (!CheckValue(*key, keyEqualsValue.substr(equals + 1), value, error))
        return false;
    // Overrides hold the table's spelling of the name, so "printallow=1" followed by
    // "PrintAllow=0" leaves one entry, holding 0.
    for (Override& existing : overrides)
        if (existing.key == key->name) {
            existing.value = value;
            return true;
        }
    overrides.push_back({key->name, value});
    return true;
}

// --- Reading -------------------------------------------------------------------

void ReadSection(const platform::IniFile& file, SettingsPage& p, core::DocumentSettings& t, const Overrides& overrides)
{
    // Some eighty keys: read from one reading of the file.
    const platform::IniFile::Snapshot snapshot(file);
    // Reads take overrides first, then the file; for most keys the page's current values act as
    // defaults.
    const Reader read(file, overrides);

    // Each page value is read first and then copied into the record, so the record gets the value
    // after the page's range rules.
    read.Walked("CheckDSFullScreen", p.fullScreen);
    read.Walked("CheckDSHideBookmark", p.hideBookmarks);
    read.Walked("CheckDSEnforce", p.enforceDisplay);
    // There are three page views, so only 0 to 2 are taken; any other stored value leaves
    // p.pageView as it is.
    read.Index("CmbDSPageView", 3, p.pageView);
    read.Walked("CheckDSWinSize", p.viewerSizeOn);
    read.Walked("SpinDSViewerWidth", p.viewerWidth, 1, kSpinMax);
    read.Walked("SpinDSViewerHeight", p.viewerHeight, 1, kSpinMax);
    read.Index("CmbDSZoomFactor", 4, p.zoomChoice);
    read.Walked("SpinDSZoomFactor", p.zoomPercent, 10, 250);
    read.Walked("SpinDSOpenAtPage", p.openAtPage, 1, kSpinMax);
    t.fullScreen = p.fullScreen;
    t.pageView = p.pageView;
    t.viewerSizeOn = p.viewerSizeOn;
    t.viewerWidth = p.viewerWidth;
    t.viewerHeight = p.viewerHeight;
    // The record calls the zoom choice pageSize.
    t.pageSize = p.zoomChoice;
    t.zoomPercent = p.zoomPercent;
    t.firstPage = p.openAtPage;
    t.hideBookmarks = p.hideBookmarks;
    t.enforceDisplay = p.enforceDisplay;

    p.accessDeniedMessage = read.Lines("CustMsg");
    // The record gets the message with its CR LF line breaks.
    SetNarrow(t.unauthorisedMessage, p.accessDeniedMessage);
    p.viewTextOn = read.Flag("AddWTextOnView", p.viewTextOn);
    t.viewTextOn = p.viewTextOn;
    p.viewText = read.Lines("WCustText");
    SetNarrow(t.viewText, p.viewText);
    p.splash = read.ExistingFile("Splash");
    // The splash path is copied only when the file exists; otherwise the record's field keeps what
    // it had, which is zero when called through LoadTemplate.
    if (!p.splash.empty())
        SetWide(t.splashImagePath, p.splash);

    p.printAllowed = read.Flag("PrintAllow", false);
    t.printAllowed = p.printAllowed;
    // The print limit and print systems are read only when printing is allowed, and t.printLimit
    // is set only when the limit is on. A zero t.printLimit is what PageFromRecord reads as "limit
    // off".
    if (p.printAllowed) {
        p.printLimitOn = read.Flag("PrintLimit", false);
        if (p.printLimitOn) {
            p.printLimit = read.Clamped("PrintLimitTo", 10, 1, kSpinMax);
            t.printLimit = p.printLimit;
        }
        // Three systems, 0 to 2; any other stored value leaves the page's choice.
        read.Index("UserCanPrint", 3, p.userCanPrint);
        t.printSystems = p.userCanPrint;
    }
    p.viewLimitOn = read.Flag("ViewLimit", false);
    t.viewLimitOn = p.viewLimitOn;
    // The view limit count is read even when ViewLimit is off, unlike the print limit.
    p.viewLimit = read.Clamped("ViewLimitTo", 10, 1, kSpinMax);
    t.viewLimit = p.viewLimit;
    p.macDisallowed = read.Flag("DisallowMac", p.macDisallowed);
    t.macDisallowed = p.macDisallowed;

    p.viewTextNotOnFirstPage = read.Flag("NoWOneFirst", false);
    t.viewTextNotOnFirstPage = p.viewTextNotOnFirstPage;
    p.thinClientAllowed = read.Flag("NoRemote", p.thinClientAllowed);
    t.thinClientAllowed = p.thinClientAllowed;
    p.screenCaptureAllowed = read.Flag("AllowScreenCap", p.screenCaptureAllowed);
    t.screenCaptureAllowed = p.screenCaptureAllowed;
    p.enhancedScreenProtection = read.Flag("EnchScreenCapt", p.enhancedScreenProtection);
    t.enhancedScreenProtection = p.enhancedScreenProtection;
    // Two orders, 0 on top and 1 behind; the record keeps the order as a bool.
    read.Index("WOrder", 2, p.viewTextOrder);
    t.viewTextBehind = p.viewTextOrder != 0;
    // "WWhenView", "WWhenPrint", "WUser" and "WTime" are written, never read.
    t.viewWatermarkOn = p.viewWatermarkOn;
    t.printWatermarkOn = p.printWatermarkOn;
    t.viewAddUserName = p.viewAddUserName;
    t.viewAddDateTime = p.viewAddDateTime;

    // Absent: 10; a stored value outside 0 to 11 leaves the page's position.
    read.Index("WTPos", 12, p.viewTextPosition, 10);
    t.viewTextPosition = p.viewTextPosition;
    p.viewWordWrap = read.Flag("WWordWrap", true);
    t.viewWordWrap = p.viewWordWrap;
    ReadFont(read, "WT", p.viewFont, t.viewFontName, t.viewFontCharset, t.viewFontSize, t.viewFontHeight,
             t.viewFontStyle);
    // Absent: 255, which in 0x00BBGGRR is pure red; the value is masked to 24 bits.
    p.viewTextColour = static_cast<std::uint32_t>(read.Integer("WTFontColor", 255)) & 0xFFFFFF;
    t.viewTextColour = p.viewTextColour;
    ReadBackColour(read, "WBkColor", p.viewBackColour, p.viewBackTransparent, t.viewBackColour,
                   t.viewBackTransparent);

    p.viewImageOn = read.Flag("WAddImage", false);
    t.viewImageOn = p.viewImageOn;
    p.viewImage = read.ExistingFile("WImage");
    if (!p.viewImage.empty())
        SetWide(t.viewImagePath, p.viewImage);
    // Image positions run from 0 to kImagePositionCount - 1; absent gives 0.
    read.Index("WImagePos", core::kImagePositionCount, p.viewImagePosition, 0);
    t.viewImagePosition = p.viewImagePosition;
    // Opacities are clamped to 10 to 255, not walked.
    p.viewImageOpacity = read.Clamped("WImageAlpha", 255, 10, 255);
    t.viewImageOpacity = p.viewImageOpacity;
    p.viewTextOpacity = read.Clamped("WTextAlpha", 255, 10, 255);
    t.viewTextOpacity = p.viewTextOpacity;

    // Expiry: 0 never, -1 some days after first use, else the date. The
    // picker can choose from tomorrow on and shows three days later when no
    // date is stored.
    const double now = DayNumberNow();
    // Midnight at the start of tomorrow, the picker's first day.
    const double earliest = std::floor(now) + 1;
    // Parsed by ParseDayNumber, so unreadable text counts as 0, "never".
    t.expiryDate = ParseDayNumber(read.Text("Expiry", "0"));
    if (t.expiryDate == 0 || t.expiryDate == -1) {
        if (t.expiryDate == 0) {
            p.expiry = SettingsPage::Expiry::Never;
        } else {
            // The record keeps the stored day count as read, while the page's spin box gets it
            // clamped: 40000 stays in the record and becomes 34000 on the page.
            t.expireAfterDays = read.Integer("ExpiryAfter", p.expiryAfterDays);
            p.expiryAfterDays = std::clamp(t.expireAfterDays, 1, kSpinMax);
            p.expiry = SettingsPage::Expiry::After;
        }
        // Without a date, the picker shows three days after tomorrow: now 45000.6 gives 45004.
        p.expiryDate = earliest + 3;
    } else {
        p.expiry = SettingsPage::Expiry::At;
        // A date already past moves to five days from now, time of day included: now 45000.6 makes
        // it 45005.6.
        if (t.expiryDate < now)
            t.expiryDate = now + 5;
        p.expiryDate = t.expiryDate;
    }

    t.validityDays = read.Integer("Validity", 0);
    // A stored value below -1 matches none of the three cases and leaves p.validity as it was.
    if (t.validityDays == 0)
        p.validity = SettingsPage::Validity::Never;
    else if (t.validityDays > 0)
        p.validity = SettingsPage::Validity::Every;
    else if (t.validityDays == -1)
        p.validity = SettingsPage::Validity::EachTime;
    // The day count is read from the same key and clamped: -1 or 0 give 1, and an absent key gives
    // 10.
    p.validityDays = read.Clamped("Validity", 10, 1, kSpinMax);

    const int access = read.Integer("DocAccess", 0);
    // A DocAccess value outside 0 to 2 leaves both the choice and the publication id untouched.
    if (access >= 0 && access <= 2) {
        // The publication id is read for each valid choice, not only for 2; WriteSection writes 0
        // for the others.
        p.publicationId = read.Integer("DocPubID", 0);
        p.accessChoice = access;
        t.accessChoice = access;
    }

    t.viewCustomPlacementOn = read.Flag("WCP", false);
    // Offsets are read only when custom placement is on; otherwise they keep what the record held,
    // zero after LoadTemplate.
    if (t.viewCustomPlacementOn)
        ReadOffsets(read, kViewPlacementKeys, t.viewCustomPlacement);

    read.Index("WImgOrder", 2, p.viewImageOrder);
    t.viewImageBehind = p.viewImageOrder != 0;
    p.viewImageNotOnFirstPage = read.Flag("NoWImgOnFirst", false);
    t.viewImageNotOnFirstPage = p.viewImageNotOnFirstPage;
    p.noAccessAfterPrints = read.Flag("NoViewAfterPrnDepleted", p.noAccessAfterPrints);
    t.noAccessAfterPrints = p.noAccessAfterPrints;
    p.printTextOn = read.Flag("AddWTextOnPrint", p.printTextOn);
    t.printTextOn = p.printTextOn;

    p.printText = read.Lines("WPrnCustText");
    SetNarrow(t.printText, p.printText);
    // Same rule as WTPos: absent gives 10, and an out-of-range value leaves the page's position.
    read.Index("WPrnTPos", 12, p.printTextPosition, 10);
    t.printTextPosition = p.printTextPosition;
    p.printTextOpacity = read.Clamped("WPrnTextAlpha", 255, 10, 255);
    t.printTextOpacity = p.printTextOpacity;
    p.printWordWrap = read.Flag("WPrnWordWrap", true);
    t.printWordWrap = p.printWordWrap;
    // Same font rules as the view font, with the WTPrn key prefix.
    ReadFont(read, "WTPrn", p.printFont, t.printFontName, t.printFontCharset, t.printFontSize, t.printFontHeight,
             t.printFontStyle);
    p.printTextColour = static_cast<std::uint32_t>(read.Integer("WTPrnFontColor", 255)) & 0xFFFFFF;
    t.printTextColour = p.printTextColour;
    ReadBackColour(read, "WPrnBkColor", p.printBackColour, p.printBackTransparent, t.printBackColour,
                   t.printBackTransparent);
    read.Index("WPrnOrder", 2, p.printTextOrder);
    t.printTextBehind = p.printTextOrder != 0;
    p.printTextNotOnFirstPage = read.Flag("NoWPrnOnFirst", false);
    t.printTextNotOnFirstPage = p.printTextNotOnFirstPage;

    p.printImageOn = read.Flag("WPrnAddImage", false);
    t.printImageOn = p.printImageOn;
    p.printImage = read.ExistingFile("WPrnImage");
    if (!p.printImage.empty())
        SetWide(t.printImagePath, p.printImage);
    read.Index("WPrnImagePos", core::kImagePositionCount, p.printImagePosition, 0);
    t.printImagePosition = p.printImagePosition;
    p.printImageOpacity = read.Clamped("WPrnImageAlpha", 255, 10, 255);
    t.printImageOpacity = p.printImageOpacity;
    // 0 on top, 1 behind; the record keeps it as a bool.
    read.Index("WPrnImgOrder", 2, p.printImageOrder);
    t.printImageBehind = p.printImageOrder != 0;
    p.printImageNotOnFirstPage = read.Flag("NoWPrnImgOnFirst", false);
    t.printImageNotOnFirstPage = p.printImageNotOnFirstPage;

    t.printCustomPlacementOn = read.Flag("WCPPrn", false);
    if (t.printCustomPlacementOn)
        ReadOffsets(read, kPrintPlacementKeys, t.printCustomPlacement);

    // Absent keeps the page's logo. The record takes it only when its trimmed length is over five
    // UTF-16 units, so "abc" stays out of the record.
    p.viewerLogo = read.Text("EditViewerLogo", p.viewerLogo);
    if (WideLength(common::Trim(p.viewerLogo)) > 5)
        SetNarrow(t.viewerLogoLink, p.viewerLogo);
}

// Fills the page and the record from the file at path, with overrides applied; returns false with
// error when the file cannot be read.
bool LoadTemplate(const std::string& path, const Overrides& overrides, SettingsPage& page,
                  core::DocumentSettings& templ, std::string& error)
{
    // Opened with default access; an unreadable file fails with the reader's error before anything
    // is changed.
    platform::IniFile file(path);
    if (!file.Readable(&error))
        return false;
    // The record is zeroed, so each field ReadSection skips is 0; the page is not reset and keeps
    // the caller's values as defaults.
    core::ZeroFill(templ);
    ReadSection(file, page, templ, overrides);
    return true;
}

// --- Writing -------------------------------------------------------------------

void PageFromRecord(const core::DocumentSettings& r, SettingsPage& p)
{
    // Leaves the choice unchanged for a value outside 0 to count - 1.
    const auto index = [](int value, int count, int& choice) {
        if (value >= 0 && value < count)
            choice = value;
    };
    const auto font = [](PageFont& f, const char (&name)[core::kTextCapacity], std::uint8_t charset,
                         std::int32_t height, std::int32_t style) {
        // An empty face keeps the page font's name; the style is kept to four bits.
        const std::string face = core::NarrowField(name);
        if (!face.empty())
            f.name = face;
        f.charset = charset;
        f.height = height;
        f.style = style & 0x0F;
    };
    p.accessDeniedMessage = core::NarrowField(r.unauthorisedMessage);
    p.viewText = core::NarrowField(r.viewText);
    p.viewTextOn = r.viewTextOn;
    // Wide record paths come back as UTF-8 for the page.
    p.splash = platform::Utf16ToUtf8(core::WideField(r.splashImagePath));
    p.printAllowed = r.printAllowed;
    if (p.printAllowed) {
        // A zero limit in the record means the limit is off; the page's count then keeps its
        // value.
        p.printLimitOn = r.printLimit != 0;
        if (r.printLimit != 0)
            p.printLimit = std::clamp(r.printLimit, 1, kSpinMax);
        index(r.printSystems, 3, p.userCanPrint);
    }
    p.noAccessAfterPrints = r.noAccessAfterPrints;
    p.macDisallowed = r.macDisallowed;
    p.viewLimitOn = r.viewLimitOn;
    // Counts and sizes are clamped into the spin boxes' ranges, so a zeroed record gives 1.
    p.viewLimit = std::clamp(r.viewLimit, 1, kSpinMax);
    p.viewTextNotOnFirstPage = r.viewTextNotOnFirstPage;
    p.thinClientAllowed = r.thinClientAllowed;
    p.screenCaptureAllowed = r.screenCaptureAllowed;
    p.enhancedScreenProtection = r.enhancedScreenProtection;
    p.viewTextOrder = r.viewTextBehind ? 1 : 0;
    p.printWatermarkOn = r.printWatermarkOn;
    p.viewWatermarkOn = r.viewWatermarkOn;
    p.viewAddUserName = r.viewAddUserName;
    p.viewAddDateTime = r.viewAddDateTime;
    index(r.viewTextPosition, 12, p.viewTextPosition);
    p.viewWordWrap = r.viewWordWrap;
    font(p.viewFont, r.viewFontName, r.viewFontCharset, r.viewFontHeight, r.viewFontStyle);
    p.viewTextColour = r.viewTextColour & 0xFFFFFF;
    p.viewBackTransparent = r.viewBackTransparent;
    // A transparent view background keeps the page's last colour for when transparency is turned
    // off.
    if (!r.viewBackTransparent)
        p.viewBackColour = r.viewBackColour & 0xFFFFFF;
    p.viewImageOn = r.viewImageOn;
    p.viewImage = platform::Utf16ToUtf8(core::WideField(r.viewImagePath));
    index(r.viewImagePosition, core::kImagePositionCount, p.viewImagePosition);
    p.viewImageOpacity = std::clamp(r.viewImageOpacity, 10, 255);
    // A text opacity below 1 counts as unset and becomes 255, fully opaque; image opacities are
    // only clamped.
    p.viewTextOpacity = r.viewTextOpacity < 1 ? 255 : std::clamp(r.viewTextOpacity, 10, 255);

    if (r.expiryDate == 0) {
        p.expiry = SettingsPage::Expiry::Never;
    } else if (r.expiryDate != -1) {
        p.expiryDate = r.expiryDate;
        p.expiry = SettingsPage::Expiry::At;
    }
    // expireAfterDays wins over a date: it is checked after the date, so a non-zero count makes
    // the expiry After even when expiryDate holds a date. A -1 date with a zero count leaves
    // p.expiry as it was.
    if (r.expireAfterDays != 0) {
        p.expiryAfterDays = std::clamp(r.expireAfterDays, 1, kSpinMax);
        p.expiry = SettingsPage::Expiry::After;
    }
    if (r.validityDays == -1) {
        p.validity = SettingsPage::Validity::EachTime;
    } else if (r.validityDays != 0) {
        p.validityDays = std::clamp(r.validityDays, 1, kSpinMax);
        p.validity = SettingsPage::Validity::Every;
    } else {
        p.validity = SettingsPage::Validity::Never;
    }
    index(r.accessChoice, 3, p.accessChoice);
    // Only for publication access: the number comes from the record's publications text through
    // core::PublicationNumber; other choices give 0.
    p.publicationId =
        p.accessChoice == 2 ? static_cast<std::int32_t>(core::PublicationNumber(core::NarrowField(r.publicationsText)))
                            : 0;

    // A bool in the record becomes the page's 0 or 1 order index.
    p.viewImageOrder = r.viewImageBehind ? 1 : 0;
    p.viewImageNotOnFirstPage = r.viewImageNotOnFirstPage;
    p.printTextOn = r.printTextOn;
    p.printText = core::NarrowField(r.printText);
    index(r.printTextPosition, 12, p.printTextPosition);
    p.printTextOpacity = r.printTextOpacity < 1 ? 255 : std::clamp(r.printTextOpacity, 10, 255);
    p.printWordWrap = r.printWordWrap;
    font(p.printFont, r.printFontName, r.printFontCharset, r.printFontHeight, r.printFontStyle);
    p.printTextColour = r.printTextColour & 0xFFFFFF;
    p.printBackTransparent = r.printBackTransparent;
    p.printBackColour = r.printBackColour & 0xFFFFFF;
    p.printTextOrder = r.printTextBehind ? 1 : 0;
    p.printTextNotOnFirstPage = r.printTextNotOnFirstPage;
    p.printImageOn = r.printImageOn;
    p.printImage = platform::Utf16ToUtf8(core::WideField(r.printImagePath));
    index(r.printImagePosition, core::kImagePositionCount, p.printImagePosition);
    p.printImageOpacity = std::clamp(r.printImageOpacity, 10, 255);
    p.printImageOrder = r.printImageBehind ? 1 : 0;
    p.printImageNotOnFirstPage = r.printImageNotOnFirstPage;

    p.fullScreen = r.fullScreen;
    // Three page views and four zoom choices; values outside them leave the page's choice.
    index(r.pageView, 3, p.pageView);
    p.viewerSizeOn = r.viewerSizeOn;
    p.viewerWidth = std::clamp(r.viewerWidth, 1, kSpinMax);
    p.viewerHeight = std::clamp(r.viewerHeight, 1, kSpinMax);
    index(r.pageSize, 4, p.zoomChoice);
    p.zoomPercent = std::clamp(r.zoomPercent, 10, 250);
    p.openAtPage = std::clamp(r.firstPage, 1, kSpinMax);
    p.hideBookmarks = r.hideBookmarks;
    p.enforceDisplay = r.enforceDisplay;
}

namespace {

// Writes one key each in the section kSection. The return values are dropped, and failure shows
// only at the batch's Commit.
class Writer {
public:
    explicit Writer(platform::IniFile& file) : m_file(file) {}

    void Integer(const char* key, std::int32_t value) { m_file.WriteInteger(kSection, key, value); }
    void Text(const char* key, const std::string& value) { m_file.WriteString(kSection, key, value); }
    void Flag(const char* key, bool value) { Integer(key, value ? 1 : 0); }
    void Lines(const char* key, const std::string& value) { Text(key, ToStoredLines(value)); }
    // Colours go out masked to 24 bits.
    void Colour(const char* key, std::uint32_t colour) { Integer(key, static_cast<std::int32_t>(colour & 0xFFFFFF)); }
    void BackColour(const char* key, std::uint32_t colour, bool transparent)
    {
        // Transparent is written as -1, the value ReadBackColour takes as transparent.
        Integer(key, transparent ? -1 : static_cast<std::int32_t>(colour & 0xFFFFFF));
    }
    void Font(const std::string& prefix, const PageFont& font)
    {
        Text((prefix + "FontFace").c_str(), font.name);
        Integer((prefix + "FontCharset").c_str(), font.charset);
        // The size is derived from the height: -13 pixels writes 10.
        Integer((prefix + "FontSize").c_str(), FontSizeOfHeight(font.height));
        Integer((prefix + "FontHeight").c_str(), font.height);
        Integer((prefix + "FontStyle").c_str(), font.style);
    }
    // The flag of a document's custom placement, and its offsets when set.
    void Placement(const char* flagKey, const char* const (&keys)[4], bool on, const std::int32_t (&offsets)[4])
    {
        // The flag is written on each call; with the flag off, the four offset keys keep what the
        // file had.
        Flag(flagKey, on);
        if (on)
            for (int i = 0; i < 4; ++i)
                Text(keys[i], OffsetText(offsets[i]));
    }

private:
    platform::IniFile& m_file;
};

}  // namespace

// Writes the page's values into the settings section. When selected is given, it supplies the
// custom placements, which the page does not hold.
bool WriteSection(platform::IniFile& file, const SettingsPage& p, const core::DocumentSettings* selected,
                  std::string& error)
{
    // A file that is there but cannot be read would lose every other key.
    if (!file.Readable(&error)) {
        error += " Nothing was written to it.";
        return false;
    }
    bool written = false;
    {
        // Some eighty keys: written to the file in one go.
        platform::IniFile::Batch batch(file);
        // The batch groups the writes below; written stays false unless Commit succeeds.
        Writer write(file);

        write.Flag("CheckDSFullScreen", p.fullScreen);
        write.Flag("CheckDSHideBookmark", p.hideBookmarks);
        write.Flag("CheckDSEnforce", p.enforceDisplay);
        write.Integer("CmbDSPageView", p.pageView);
        write.Flag("CheckDSWinSize", p.viewerSizeOn);
        write.Integer("SpinDSViewerWidth", p.viewerWidth);
        write.Integer("SpinDSViewerHeight", p.viewerHeight);
        write.Integer("CmbDSZoomFactor", p.zoomChoice);
        write.Integer("SpinDSZoomFactor", p.zoomPercent);
        write.Integer("SpinDSOpenAtPage", p.openAtPage);

        write.Flag("AddWTextOnView", p.viewTextOn);
        write.Lines("CustMsg", p.accessDeniedMessage);
        write.Lines("WCustText", p.viewText);
        write.Text("Splash", p.splash);
        write.Flag("PrintAllow", p.printAllowed);
        // Without printing, the print limits keep what they were.
        if (p.printAllowed) {
            write.Flag("PrintLimit", p.printLimitOn);
            if (p.printLimitOn)
                write.Integer("PrintLimitTo", p.printLimit);
            write.Integer("UserCanPrint", p.userCanPrint);
        }
        write.Flag("DisallowMac", p.macDisallowed);
        write.Flag("ViewLimit", p.viewLimitOn);
        // The view limit count is written even when the limit is off, so it comes back on the next
        // read.
        write.Integer("ViewLimitTo", p.viewLimit);
        write.Flag("NoWOneFirst", p.viewTextNotOnFirstPage);
        write.Flag("NoRemote", p.thinClientAllowed);
        write.Flag("AllowScreenCap", p.screenCaptureAllowed);
        write.Flag("EnchScreenCapt", p.enhancedScreenProtection);
        write.Integer("WOrder", p.viewTextOrder);
        write.Flag("WWhenView", p.viewWatermarkOn);
        write.Flag("WWhenPrint", p.printWatermarkOn);
        write.Flag("WUser", p.viewAddUserName);
        write.Flag("WTime", p.viewAddDateTime);
        write.Integer("WTPos", p.viewTextPosition);
        write.Flag("WWordWrap", p.viewWordWrap);
        write.Font("WT", p.viewFont);
        write.Colour("WTFontColor", p.viewTextColour);
        write.BackColour("WBkColor", p.viewBackColour, p.viewBackTransparent);
        write.Flag("WAddImage", p.viewImageOn);
        write.Text("WImage", p.viewImage);
        write.Integer("WImagePos", p.viewImagePosition);
        write.Integer("WImageAlpha", p.viewImageOpacity);
        write.Integer("WTextAlpha", p.viewTextOpacity);

        // Never writes only 0 and leaves ExpiryAfter as it was; At writes the day number text with
        // a '.' decimal point.
        switch (p.expiry) {
        case SettingsPage::Expiry::Never:
            write.Integer("Expiry", 0);
            break;
        case SettingsPage::Expiry::At:
            write.Text("Expiry", DayNumberText(p.expiryDate));
            break;
        case SettingsPage::Expiry::After:
            write.Integer("Expiry", -1);
            write.Integer("ExpiryAfter", p.expiryAfterDays);
            break;
        }
        switch (p.validity) {
        case SettingsPage::Validity::EachTime:
            write.Integer("Validity", -1);
            break;
        case SettingsPage::Validity::Never:
            write.Integer("Validity", 0);
            break;
        case SettingsPage::Validity::Every:
            write.Integer("Validity", p.validityDays);
            break;
        }
        write.Integer("DocAccess", p.accessChoice);
        // The publication id is kept only for publication access; other choices store 0.
        write.Integer("DocPubID", p.accessChoice == 2 ? p.publicationId : 0);

        // Without a selected document, the custom placement keys are left untouched.
        if (selected)
            write.Placement("WCP", kViewPlacementKeys, selected->viewCustomPlacementOn, selected->viewCustomPlacement);
        write.Integer("WImgOrder", p.viewImageOrder);
        write.Flag("NoWImgOnFirst", p.viewImageNotOnFirstPage);
        write.Flag("AddWTextOnPrint", p.printTextOn);
        write.Lines("WPrnCustText", p.printText);
        write.Integer("WPrnTPos", p.printTextPosition);
        write.Integer("WPrnTextAlpha", p.printTextOpacity);
        write.Flag("WPrnWordWrap", p.printWordWrap);
        write.Font("WTPrn", p.printFont);
        write.Colour("WTPrnFontColor", p.printTextColour);
        write.BackColour("WPrnBkColor", p.printBackColour, p.printBackTransparent);
        write.Integer("WPrnOrder", p.printTextOrder);
        write.Flag("NoWPrnOnFirst", p.printTextNotOnFirstPage);
        write.Flag("WPrnAddImage", p.printImageOn);
        write.Text("WPrnImage", p.printImage);
        write.Integer("WPrnImagePos", p.printImagePosition);
        write.Integer("WPrnImageAlpha", p.printImageOpacity);
        write.Integer("WPrnImgOrder", p.printImageOrder);
        write.Flag("NoWPrnImgOnFirst", p.printImageNotOnFirstPage);
        write.Flag("NoViewAfterPrnDepleted", p.noAccessAfterPrints);
        if (selected)
            write.Placement("WCPPrn", kPrintPlacementKeys, selected->printCustomPlacementOn,
                            selected->printCustomPlacement);
        write.Text("EditViewerLogo", p.viewerLogo);
        // Commit ends the batch, and its result becomes the function's result.
        written = batch.Commit();
    }
    if (!written)
        error = file.LastError().empty() ? "The settings file " + file.Path() + " could not be written."
                                         : file.LastError();
    return written;
}

// --- Publications --------------------------------------------------------------

std::string PublicationsText(const std::vector<PublicationRow>& rows)
{
    std::string text;
    for (const PublicationRow& row : rows) {
        // Each row becomes four CR LF lines: name, description, id, and 1 or 0 for marked.
        std::string group = row.name + "\r\n" + row.description + "\r\n" + row.id + "\r\n" + (row.marked ? "1" : "0") +
                            "\r\n";
        // The first row that would make the text reach kPublicationsTextCapacity ends the list, so
        // the total stays below the capacity; later rows are dropped even if they are shorter.
        if (text.size() + group.size() >= core::kPublicationsTextCapacity)
            break;
        text += group;
    }
    return text;
}

}  // namespace settings
