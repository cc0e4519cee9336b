#pragma once
// The complete set of protection settings of one document: where it comes
// from and goes to, who may open it, how long and how often, what may be
// printed and viewed, in which environments, the watermarks for viewing and
// printing, how the viewer first displays it, and its branding.
//
// A plain fixed-size record without pointers: it is zero-filled, copied whole
// and kept in one contiguous array (the document list). Wide texts are UTF-16,
// narrow texts UTF-8; both NUL-terminated in their arrays.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace core {

constexpr std::size_t kPathCapacity = 260;           // code units, terminator included
constexpr std::size_t kSizeTextCapacity = 64;
constexpr std::size_t kPublicationsTextCapacity = 256000;
constexpr std::size_t kTextCapacity = 260;
constexpr std::size_t kLogoLinkCapacity = 128;

// Text positions of the text watermarks, by index.
inline constexpr const char* kTextPositions[12] = {
    "Center", "Top Left", "Top Center", "Top Right", "Bottom Left", "Bottom Center", "Bottom Right",
    "Top Left and Bottom Left", "Top Center and Bottom Center", "Top Right and Bottom Right",
    "Across the page", "Top, Center and Bottom",
};
// Image positions are the first seven text positions.
constexpr int kImagePositionCount = 7;

struct DocumentSettings {
    char16_t sourcePath[kPathCapacity];           //  1 set on add
    char16_t outputPath[kPathCapacity];           //  2 set on add
    char sizeText[kSizeTextCapacity];             //  3 set on add
    std::uint8_t macDisallowed;                   //  4
    std::uint8_t showProgress;                    //  5 run flag
    std::int32_t printLimit;                      //  6 0: unlimited
    std::int32_t printSystems;                    //  7 0 all, 1 Windows only, 2 Macintosh only
    std::uint8_t printAllowed;                    //  8
    std::uint8_t noAccessAfterPrints;             //  9
    std::int32_t viewLimit;                       // 10
    char16_t splashImagePath[kPathCapacity];      // 11
    char publicationsText[kPublicationsTextCapacity];  // 12 four lines per publication
    double expiryDate;                            // 13 day number; 0: no fixed date
    std::int32_t validityDays;                    // 14 -1 each open, 0 never, N every N days
    char unauthorisedMessage[kTextCapacity];      // 15 lines separated by CR LF
    std::uint8_t thinClientAllowed;               // 16
    std::uint8_t screenCaptureAllowed;            // 17
    std::uint8_t viewTextBehind;                  // 18
    std::uint8_t printWatermarkOn;                // 19
    std::uint8_t viewWatermarkOn;                 // 20
    std::uint8_t viewTextNotOnFirstPage;          // 21
    std::uint8_t viewTextOn;                      // 22
    char viewText[kTextCapacity];                 // 23
    std::int32_t viewTextOpacity;                 // 24 10..255
    std::int32_t viewTextPosition;                // 25
    std::uint32_t viewTextColour;                 // 26 0x00BBGGRR
    std::uint32_t viewBackColour;                 // 27
    std::uint8_t viewBackTransparent;             // 28
    char16_t viewImagePath[kPathCapacity];        // 29
    std::int32_t viewImagePosition;               // 30
    std::int32_t viewImageOpacity;                // 31
    std::uint8_t overwriteAll;                    // 32 run flag
    std::uint8_t enhancedScreenProtection;        // 33
    std::uint8_t makeBackup;                      // 34 run flag
    char viewFontName[kTextCapacity];             // 35
    std::uint8_t viewAddUserName;                 // 36
    std::uint8_t viewAddDateTime;                 // 37
    std::uint8_t viewWordWrap;                    // 38
    std::int32_t viewFontStyle;                   // 39 font style code
    std::uint8_t viewFontCharset;                 // 40
    std::int32_t viewFontSize;                    // 41 points
    std::int32_t viewFontHeight;                  // 42
    std::uint8_t viewImageOn;                     // 43
    char16_t title[kPathCapacity];                // 44 set on add
    std::uint8_t viewLimitOn;                     // 45
    std::int32_t accessChoice;                    // 46 0 all, 1 selected, 2 publication
    std::uint8_t viewCustomPlacementOn;           // 47
    std::int32_t viewCustomPlacement[4];          // 48 top text, centre text, bottom text, image
    std::uint8_t viewImageBehind;                 // 49
    std::uint8_t viewImageNotOnFirstPage;         // 50
    std::uint8_t printTextBehind;                 // 51
    std::uint8_t printImageBehind;                // 52
    std::uint8_t printTextNotOnFirstPage;         // 53
    std::uint8_t printImageNotOnFirstPage;        // 54
    std::uint8_t printTextOn;                     // 55
    char printText[kTextCapacity];                // 56
    std::int32_t printTextOpacity;                // 57
    std::int32_t printTextPosition;               // 58
    std::uint32_t printTextColour;                // 59
    std::uint32_t printBackColour;                // 60
    std::uint8_t printBackTransparent;            // 61
    char16_t printImagePath[kPathCapacity];       // 62
    std::int32_t printImagePosition;              // 63
    std::int32_t printImageOpacity;               // 64
    char printFontName[kTextCapacity];            // 65
    std::uint8_t printWordWrap;                   // 66
    std::int32_t printFontStyle;                  // 67
    std::uint8_t printFontCharset;                // 68
    std::int32_t printFontSize;                   // 69
    std::int32_t printFontHeight;                 // 70
    std::uint8_t printImageOn;                    // 71
    std::uint8_t printCustomPlacementOn;          // 72
    std::int32_t printCustomPlacement[4];         // 73
    std::uint8_t fullScreen;                      // 74
    std::int32_t pageView;                        // 75 0 single, 1 continuous, 2 facing
    std::uint8_t viewerSizeOn;                    // 76
    std::int32_t viewerWidth;                     // 77
    std::int32_t viewerHeight;                    // 78
    std::int32_t pageSize;                        // 79 0 actual, 1 fit page, 2 fit width, 3 custom
    std::int32_t zoomPercent;                     // 80
    std::int32_t firstPage;                       // 81
    std::uint8_t hideBookmarks;                   // 82
    std::uint8_t enforceDisplay;                  // 83
    char viewerLogoLink[kLogoLinkCapacity];       // 84
    std::int32_t expireAfterDays;                 // 85 0: not used
};

static_assert(std::is_trivially_copyable_v<DocumentSettings>, "the record is copied whole");
static_assert(std::is_standard_layout_v<DocumentSettings>, "the record is a plain block");
static_assert(std::is_trivially_default_constructible_v<DocumentSettings>, "the record is zero-filled, not constructed");

// Zero-fills a record.
void ZeroFill(DocumentSettings& record);

// Font style code: bold 8, italic 4, underline 2, strike-out 1, added together.
constexpr std::int32_t kFontBold = 8;
constexpr std::int32_t kFontItalic = 4;
constexpr std::int32_t kFontUnderline = 2;
constexpr std::int32_t kFontStrikeOut = 1;
std::int32_t FontStyleCode(bool bold, bool italic, bool underline, bool strikeOut);

// Wide and narrow text fields. Setters refuse (return false) a text that does
// not fit its array, so nothing is ever cut silently; the getters read up to
// the terminator.
template <std::size_t N>
std::u16string WideField(const char16_t (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return std::u16string(field, n);
}
template <std::size_t N>
std::string NarrowField(const char (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return std::string(field, n);
}
bool SetWideField(char16_t* field, std::size_t capacity, std::u16string_view text);
bool SetNarrowField(char* field, std::size_t capacity, std::string_view text);
template <std::size_t N>
bool SetWideField(char16_t (&field)[N], std::u16string_view text)
{
    return SetWideField(field, N, text);
}
template <std::size_t N>
bool SetNarrowField(char (&field)[N], std::string_view text)
{
    return SetNarrowField(field, N, text);
}

// Comma-joined ids of the selected publications of a publications text: for
// each group of four lines whose fourth is exactly "1", its third line. Empty
// when none is selected.
std::string SelectedPublicationIds(std::string_view publicationsText);

// The publication number used for keys: the leading decimal number of the
// selected ids (the first selected id); 0 when none is selected.
std::int64_t PublicationNumber(std::string_view publicationsText);

}  // namespace core
