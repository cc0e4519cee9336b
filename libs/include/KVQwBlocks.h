#pragma once
// The fixed-offset blocks handed to the builder library and given back by the
// reader library: BuildParams (1464 bytes), its print-watermark block
// PrintWatermarkParams (808 bytes), and the KeyBuffer (513 bytes).
//
// Offsets, sizes and zero bytes are part of the format: integers are
// little-endian, texts are NUL-terminated single-byte (UTF-8) in fixed arrays,
// a "char flag" holds the character '1' when set and 0 when clear. Every byte
// not filled is 0 (callers zero-fill the blocks first).
//
// This header is shared by the program and by both document libraries.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace core {

#pragma pack(push, 1)

struct BuildParams {
    std::uint8_t reserved0[128];           //    0
    char unauthorisedMessage[256];         //  128
    char splashImagePath[256];             //  384
    std::uint32_t printAllowed;            //  640 flag
    std::uint32_t printLimited;            //  644 flag
    std::uint32_t printLimit;              //  648
    std::uint32_t printWatermarkOn;        //  652 flag
    std::uint32_t viewWatermarkOn;         //  656 flag
    std::uint32_t addUserName;             //  660 flag
    std::uint32_t addDateTime;             //  664 flag
    char viewText[256];                    //  668
    std::uint32_t viewTextPosition;        //  924
    char viewFontName[128];                //  928
    std::uint8_t viewFontCharset;          // 1056
    std::uint8_t reserved1057[3];
    std::int32_t viewFontSize;             // 1060
    std::int32_t viewFontHeight;           // 1064
    std::int32_t viewFontStyle;            // 1068
    std::uint32_t viewTextColour;          // 1072
    std::int32_t viewBackColour;           // 1076 -1: transparent
    std::uint32_t viewTextOpacity;         // 1080 0: opaque
    char viewImagePath[256];               // 1084
    std::uint32_t viewImagePosition;       // 1340
    std::uint32_t viewImageOpacity;        // 1344
    std::uint8_t reserved1348[8];          // 1348
    std::int32_t viewsAllowed;             // 1356 0: unlimited
    std::uint32_t viewWordWrap;            // 1360 flag
    char noViewTextOnFirstPage;            // 1364 char flag
    char thinClientAllowed;                // 1365 char flag
    std::uint8_t printSystems;             // 1366 0 all, '1' Windows only, '2' Macintosh only
    char screenCaptureAllowed;             // 1367 char flag
    char viewTextBehind;                   // 1368 char flag
    std::uint8_t publicationGiven;         // 1369 flag
    char enhancedScreenProtection;         // 1370 char flag
    std::uint8_t buildYear;                // 1371 year minus 2000
    std::uint8_t buildMonth;               // 1372
    std::uint8_t buildDay;                 // 1373
    std::uint8_t macDisallowed;            // 1374 flag
    std::uint8_t viewImageBehind;          // 1375 flag
    std::uint8_t noViewImageOnFirstPage;   // 1376 flag
    std::uint8_t noAccessAfterPrints;      // 1377 flag
    std::uint8_t reserved1378;
    std::uint8_t fullScreen;               // 1379 flag
    std::uint8_t pageView;                 // 1380 1 single page, 0 continuous, 2 facing
    std::uint8_t pageSize;                 // 1381 0 actual, 1 fit page, 2 fit width, 100 custom
    std::uint8_t hideBookmarks;            // 1382 flag
    std::uint8_t enforceDisplay;           // 1383 flag
    std::uint8_t reserved1384[12];
    std::uint32_t expireAfterDays;         // 1396
    std::uint32_t firstPage;               // 1400
    std::uint32_t viewerSize;              // 1404 width | height << 16; 0: not set
    std::uint32_t writerVersion[4];        // 1408 1412 1416 1420
    std::uint32_t publicationNumber;       // 1424
    std::uint8_t reserved1428[8];
    std::uint32_t printBlockAddress;       // 1436 32-bit address of the PrintWatermarkParams
    std::int32_t viewCustomPlacement[4];   // 1440 top text, centre text, bottom text, image
    std::uint32_t daysToExpiry;            // 1456 0: none
    std::int32_t validityDays;             // 1460 -1 each open, 0 never, N every N days
};

struct PrintWatermarkParams {
    std::uint8_t reserved0[16];            //   0
    std::uint32_t zoomPercent;             //  16 with page size 100
    std::uint8_t reserved20[20];
    char printText[256];                   //  40
    std::uint32_t printTextPosition;       // 296
    char printFontName[128];               // 300
    std::uint8_t printFontCharset;         // 428
    std::uint8_t reserved429[3];
    std::int32_t printFontSize;            // 432
    std::int32_t printFontHeight;          // 436
    std::int32_t printFontStyle;           // 440
    std::uint32_t printTextColour;         // 444
    std::int32_t printBackColour;          // 448 -1: transparent
    std::uint32_t printTextOpacity;        // 452
    char printImagePath[128];              // 456
    char viewerLogoLink[128];              // 584
    std::uint32_t printImagePosition;      // 712
    std::uint32_t printImageOpacity;       // 716
    std::uint8_t reserved720[8];           // 720
    std::uint32_t printWordWrap;           // 728 flag
    std::uint8_t reserved732[8];
    std::uint8_t noPrintTextOnFirstPage;   // 740
    std::uint8_t reserved741[3];
    std::uint8_t printTextBehind;          // 744
    std::uint8_t reserved745[6];
    std::uint8_t printImageBehind;         // 751
    std::uint8_t noPrintImageOnFirstPage;  // 752
    std::uint8_t reserved753[39];
    std::int32_t printCustomPlacement[4];  // 792
};

struct KeyBuffer {
    char keyText[256];    //   0 in: bytes 0-15 the binary key (or zero); out: key text
    char hashText[256];   // 256 in: the hash of a document being rebuilt (or zero); out: hash text
    std::uint8_t rebuild; // 512 1 when offset 256 holds the hash of a document being rebuilt
};

#pragma pack(pop)

static_assert(sizeof(BuildParams) == 1464);
static_assert(sizeof(PrintWatermarkParams) == 808);
static_assert(sizeof(KeyBuffer) == 513);
static_assert(std::is_trivially_copyable_v<BuildParams> && std::is_standard_layout_v<BuildParams>);
static_assert(std::is_trivially_copyable_v<PrintWatermarkParams> && std::is_standard_layout_v<PrintWatermarkParams>);

#define JXD_CHECK_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
JXD_CHECK_OFFSET(BuildParams, unauthorisedMessage, 128);
JXD_CHECK_OFFSET(BuildParams, splashImagePath, 384);
JXD_CHECK_OFFSET(BuildParams, printAllowed, 640);
JXD_CHECK_OFFSET(BuildParams, printLimited, 644);
JXD_CHECK_OFFSET(BuildParams, printLimit, 648);
JXD_CHECK_OFFSET(BuildParams, printWatermarkOn, 652);
JXD_CHECK_OFFSET(BuildParams, viewWatermarkOn, 656);
JXD_CHECK_OFFSET(BuildParams, addUserName, 660);
JXD_CHECK_OFFSET(BuildParams, addDateTime, 664);
JXD_CHECK_OFFSET(BuildParams, viewText, 668);
JXD_CHECK_OFFSET(BuildParams, viewTextPosition, 924);
JXD_CHECK_OFFSET(BuildParams, viewFontName, 928);
JXD_CHECK_OFFSET(BuildParams, viewFontCharset, 1056);
JXD_CHECK_OFFSET(BuildParams, viewFontSize, 1060);
JXD_CHECK_OFFSET(BuildParams, viewFontHeight, 1064);
JXD_CHECK_OFFSET(BuildParams, viewFontStyle, 1068);
JXD_CHECK_OFFSET(BuildParams, viewTextColour, 1072);
JXD_CHECK_OFFSET(BuildParams, viewBackColour, 1076);
JXD_CHECK_OFFSET(BuildParams, viewTextOpacity, 1080);
JXD_CHECK_OFFSET(BuildParams, viewImagePath, 1084);
JXD_CHECK_OFFSET(BuildParams, viewImagePosition, 1340);
JXD_CHECK_OFFSET(BuildParams, viewImageOpacity, 1344);
JXD_CHECK_OFFSET(BuildParams, reserved1348, 1348);
JXD_CHECK_OFFSET(BuildParams, viewsAllowed, 1356);
JXD_CHECK_OFFSET(BuildParams, viewWordWrap, 1360);
JXD_CHECK_OFFSET(BuildParams, noViewTextOnFirstPage, 1364);
JXD_CHECK_OFFSET(BuildParams, thinClientAllowed, 1365);
JXD_CHECK_OFFSET(BuildParams, printSystems, 1366);
JXD_CHECK_OFFSET(BuildParams, screenCaptureAllowed, 1367);
JXD_CHECK_OFFSET(BuildParams, viewTextBehind, 1368);
JXD_CHECK_OFFSET(BuildParams, publicationGiven, 1369);
JXD_CHECK_OFFSET(BuildParams, enhancedScreenProtection, 1370);
JXD_CHECK_OFFSET(BuildParams, buildYear, 1371);
JXD_CHECK_OFFSET(BuildParams, buildMonth, 1372);
JXD_CHECK_OFFSET(BuildParams, buildDay, 1373);
JXD_CHECK_OFFSET(BuildParams, macDisallowed, 1374);
JXD_CHECK_OFFSET(BuildParams, viewImageBehind, 1375);
JXD_CHECK_OFFSET(BuildParams, noViewImageOnFirstPage, 1376);
JXD_CHECK_OFFSET(BuildParams, noAccessAfterPrints, 1377);
JXD_CHECK_OFFSET(BuildParams, fullScreen, 1379);
JXD_CHECK_OFFSET(BuildParams, pageView, 1380);
JXD_CHECK_OFFSET(BuildParams, pageSize, 1381);
JXD_CHECK_OFFSET(BuildParams, hideBookmarks, 1382);
JXD_CHECK_OFFSET(BuildParams, enforceDisplay, 1383);
JXD_CHECK_OFFSET(BuildParams, expireAfterDays, 1396);
JXD_CHECK_OFFSET(BuildParams, firstPage, 1400);
JXD_CHECK_OFFSET(BuildParams, viewerSize, 1404);
JXD_CHECK_OFFSET(BuildParams, writerVersion, 1408);
JXD_CHECK_OFFSET(BuildParams, publicationNumber, 1424);
JXD_CHECK_OFFSET(BuildParams, printBlockAddress, 1436);
JXD_CHECK_OFFSET(BuildParams, viewCustomPlacement, 1440);
JXD_CHECK_OFFSET(BuildParams, daysToExpiry, 1456);
JXD_CHECK_OFFSET(BuildParams, validityDays, 1460);
JXD_CHECK_OFFSET(PrintWatermarkParams, zoomPercent, 16);
JXD_CHECK_OFFSET(PrintWatermarkParams, printText, 40);
JXD_CHECK_OFFSET(PrintWatermarkParams, printTextPosition, 296);
JXD_CHECK_OFFSET(PrintWatermarkParams, printFontName, 300);
JXD_CHECK_OFFSET(PrintWatermarkParams, printFontCharset, 428);
JXD_CHECK_OFFSET(PrintWatermarkParams, printFontSize, 432);
JXD_CHECK_OFFSET(PrintWatermarkParams, printFontHeight, 436);
JXD_CHECK_OFFSET(PrintWatermarkParams, printFontStyle, 440);
JXD_CHECK_OFFSET(PrintWatermarkParams, printTextColour, 444);
JXD_CHECK_OFFSET(PrintWatermarkParams, printBackColour, 448);
JXD_CHECK_OFFSET(PrintWatermarkParams, printTextOpacity, 452);
JXD_CHECK_OFFSET(PrintWatermarkParams, printImagePath, 456);
JXD_CHECK_OFFSET(PrintWatermarkParams, viewerLogoLink, 584);
JXD_CHECK_OFFSET(PrintWatermarkParams, printImagePosition, 712);
JXD_CHECK_OFFSET(PrintWatermarkParams, printImageOpacity, 716);
JXD_CHECK_OFFSET(PrintWatermarkParams, reserved720, 720);
JXD_CHECK_OFFSET(PrintWatermarkParams, printWordWrap, 728);
JXD_CHECK_OFFSET(PrintWatermarkParams, noPrintTextOnFirstPage, 740);
JXD_CHECK_OFFSET(PrintWatermarkParams, printTextBehind, 744);
JXD_CHECK_OFFSET(PrintWatermarkParams, printImageBehind, 751);
JXD_CHECK_OFFSET(PrintWatermarkParams, noPrintImageOnFirstPage, 752);
JXD_CHECK_OFFSET(PrintWatermarkParams, printCustomPlacement, 792);
JXD_CHECK_OFFSET(KeyBuffer, hashText, 256);
JXD_CHECK_OFFSET(KeyBuffer, rebuild, 512);
#undef JXD_CHECK_OFFSET

// The print block whose 32-bit address BuildParams offset 1436 holds; null for
// address 0.
inline PrintWatermarkParams* PrintBlockOf(const BuildParams& params)
{
    return reinterpret_cast<PrintWatermarkParams*>(static_cast<std::uintptr_t>(params.printBlockAddress));
}

// BuildFlags: 8 characters '0'/'1' and a NUL.
struct BuildFlags {
    char text[9] = {'0', '0', '0', '0', '0', '0', '0', '0', 0};
};

}  // namespace core
