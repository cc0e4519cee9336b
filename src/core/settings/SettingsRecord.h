#pragma once
// The "Settings" section of the settings file without any window: the values
// the settings pages hold (SettingsPage), read from the section with the
// pages' defaults and rules, written back in the order the main window saves
// them, and turned into the template record from which every newly listed
// document's record is copied. The main window and the command line both go
// through these functions, so a settings file means the same to both.
//
// Value forms of the section: integers in decimal, read also as "0x"/"$"
// hexadecimal; flags 1/0 (any nonzero is set); multi-line texts with "<br>"
// for each line break; colours as the signed decimal of 0x00BBGGRR, -1 for a
// transparent background; font styles as the sum of bold 8, italic 4,
// underline 2, strike-out 1; the expiry as a day number (days since
// 30 December 1899 in local time, the fraction being the time of day), 0 for
// never and -1 for some days after first use ("ExpiryAfter").

#include "core/publish/DocumentSettings.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class IniFile;
}

namespace settings {

inline constexpr const char* kSection = "Settings";

// --- Value forms ---------------------------------------------------------------

// Multi-line texts: every CR LF is stored as "<br>"; reading takes "<br>" in
// any mix of letter case.
std::string ToStoredLines(std::string_view text);
std::string FromStoredLines(std::string_view stored);

// Day numbers of local dates and times, and back (whole days and the time of
// day; the fraction counts forward from midnight also before day zero).
double DayNumberOfLocalTime(const std::tm& local);
// The present moment as a day number, in the local time zone.
double DayNumberNow();
// Written with up to 15 significant digits and "." as the decimal point.
std::string DayNumberText(double dayNumber);
// The leading number of a text, "." as the decimal point, stopping at any
// other character; 0 when the text does not start with a number.
double ParseDayNumber(std::string_view text);

// Custom-placement offsets: written as the unsigned decimal of the 32-bit
// value, read as a 64-bit number cut to 32 bits (so negative values come
// back); 0 when the text is no number.
std::string OffsetText(std::int32_t offset);
std::int32_t ParseOffset(std::string_view text);

// Font size in points and height in pixels at 96 pixels per inch.
int FontSizeOfHeight(int height);
int FontHeightOfSize(int points);

// --- The pages' values ---------------------------------------------------------

// Font of a watermark text.
struct PageFont {
    std::string name = "Tahoma";
    int charset = 1;
    int height = -12;
    std::int32_t style = core::kFontBold;
};

// What the settings controls hold, one member per control; the initial
// values are those of a freshly created main window. Texts are UTF-8,
// multi-line texts separate their lines with CR LF. Colours are 0x00BBGGRR.
struct SettingsPage {
    // "Display Settings"
    bool fullScreen = false;
    bool hideBookmarks = false;
    bool enforceDisplay = false;
    int pageView = 1;          // 0..2
    bool viewerSizeOn = false;
    int viewerWidth = 800;     // 1..34000
    int viewerHeight = 600;    // 1..34000
    int zoomChoice = 0;        // 0..3
    int zoomPercent = 100;     // 10..250
    int openAtPage = 1;        // 1..34000

    bool viewTextOn = false;
    std::string accessDeniedMessage;
    std::string viewText;
    std::string splash;
    bool printAllowed = false;
    bool printLimitOn = false;
    int printLimit = 1;        // 1..34000
    int userCanPrint = 0;      // 0..2
    bool macDisallowed = false;
    bool viewLimitOn = false;
    int viewLimit = 10;        // 1..34000
    bool viewTextNotOnFirstPage = false;
    bool thinClientAllowed = false;
    bool screenCaptureAllowed = false;
    bool enhancedScreenProtection = false;
    int viewTextOrder = 0;     // 0 on top of, 1 behind
    bool viewWatermarkOn = true;
    bool printWatermarkOn = true;
    bool viewAddUserName = false;
    bool viewAddDateTime = false;
    int viewTextPosition = 11; // 0..11
    bool viewWordWrap = true;
    PageFont viewFont;
    std::uint32_t viewTextColour = 255;
    std::uint32_t viewBackColour = 16777215;
    bool viewBackTransparent = false;
    bool viewImageOn = false;
    std::string viewImage;
    int viewImagePosition = 0; // 0..6
    int viewImageOpacity = 255;  // 10..255
    int viewTextOpacity = 255;   // 10..255

    enum class Expiry { Never, At, After };
    Expiry expiry = Expiry::Never;
    double expiryDate = 0;     // the date picker, a day number (0: not set yet)
    int expiryAfterDays = 10;  // 1..34000
    enum class Validity { Never, Every, EachTime };
    Validity validity = Validity::Never;
    int validityDays = 10;     // 1..34000

    int accessChoice = 0;      // 0..2
    std::int32_t publicationId = 0;  // "DocPubID": the publication saved with choice 2

    int viewImageOrder = 0;
    bool viewImageNotOnFirstPage = false;
    bool printTextOn = false;
    std::string printText;
    int printTextPosition = 11;
    int printTextOpacity = 255;
    bool printWordWrap = true;
    PageFont printFont;
    std::uint32_t printTextColour = 255;
    std::uint32_t printBackColour = 16777215;
    bool printBackTransparent = false;
    int printTextOrder = 0;
    bool printTextNotOnFirstPage = false;
    bool printImageOn = false;
    std::string printImage;
    int printImagePosition = 0;
    int printImageOpacity = 255;
    int printImageOrder = 0;
    bool printImageNotOnFirstPage = false;
    bool noAccessAfterPrints = false;
    std::string viewerLogo;
};

// --- Reading -------------------------------------------------------------------

// Values given on a command line ("KEY=VALUE" in the stored form), which a
// read takes in place of the file's.
struct Override {
    std::string key;
    std::string value;
};
using Overrides = std::vector<Override>;

// The keys of the section, in the order a save writes them.
const std::vector<std::string>& SettingsKeyNames();
// The same keys with the values the settings pages let a user choose for
// each ("0 to 2", "0 or 1", ...) and what the key means.
struct SettableKey {
    std::string name;
    std::string range;
    std::string meaning;
};
const std::vector<SettableKey>& SettableKeys();
// Checks one "KEY=VALUE" (key names match without regard to letter case) and
// adds it to `overrides`, replacing an earlier value of the same key. False
// with a message naming the key and its range for an unknown key or a value
// the pages would not let a user choose (a number outside the control's
// range or list of choices, a flag other than 0 or 1, a text longer than its
// box takes, an expiry date before tomorrow).
bool AddOverride(Overrides& overrides, std::string_view keyEqualsValue, std::string& error);

// Reads the section into the page values and the template record as the
// main window does once at start-up. `page` holds the values to fall back on
// (InitialPage() or what the controls show); `templ` is changed only in the
// fields the section sets. An image path whose file is gone is dropped; an
// expiry date already past becomes the present moment plus 5 days. The
// publications text is left to the caller (it needs the server's list; see
// PublicationsText and page.publicationId).
void ReadSection(const platform::IniFile& file, SettingsPage& page, core::DocumentSettings& templ,
                 const Overrides& overrides = {});

// The command line's load: a zero-filled template record read from the
// settings file at `path` with the overrides. A missing file gives the
// defaults; a file that exists but cannot be read is an error (false, with
// `error` saying so) and nothing is filled in.
bool LoadTemplate(const std::string& path, const Overrides& overrides, SettingsPage& page,
                  core::DocumentSettings& templ, std::string& error);

// --- Writing -------------------------------------------------------------------

// The page values as a record would show them in the controls (the selection
// copy): the controls that belong to every document take the record's values.
void PageFromRecord(const core::DocumentSettings& record, SettingsPage& page);

// Writes the section as the main window's save does: keys in table order;
// the print limits only when printing is allowed; the custom placements from
// `selected` (none when null: those keys keep their values). False when the
// file could not be written (or not read before, so that nothing would be
// lost), with `error` saying why; the file is then unchanged.
bool WriteSection(platform::IniFile& file, const SettingsPage& page, const core::DocumentSettings* selected,
                  std::string& error);

// --- Publications --------------------------------------------------------------

struct PublicationRow {
    std::string name;
    std::string description;
    std::string id;
    bool marked = false;
};
// The record's publications text: four lines per row (name, description, id,
// "1" for a marked row else "0"), each ended by CR LF; only whole rows that
// fit the record's field are kept.
std::string PublicationsText(const std::vector<PublicationRow>& rows);

}  // namespace settings
