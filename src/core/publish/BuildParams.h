#pragma once
// Filling the builder's parameter blocks from one document's settings record,
// and the helpers the rights summary shares with it (build date).

#include "KVQwBlocks.h"
#include "core/publish/DocumentSettings.h"
#include "platform/LowMemory.h"

#include <optional>
#include <string>

namespace core {

// A calendar date in UTC.
struct UtcDate {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
};

// Today's date from the system clock, in UTC.
UtcDate TodayUtc();
// Today's date in the local time zone (the calendar of the date picker, in
// which a fixed expiry date is chosen), in the same form.
UtcDate TodayLocal();

// Whole days since 30 December 1899 (the day numbers of DocumentSettings'
// expiryDate) of a date.
std::int64_t DayNumber(const UtcDate& date);

// Offsets 1371-1373: (year + 48) modulo 256 (the year minus 2000 for the
// years 2000 to 2255), the month and the day.
void SetBuildDate(BuildParams& params, const UtcDate& date);

// Stores the 32-bit address of a print block at offset 1436. Only blocks
// below 4 GiB have such an address.
void AttachPrintBlock(BuildParams& params, const platform::LowBlock<PrintWatermarkParams>& block);

// What a build needs besides the document's own record.
struct BuildContext {
    // The account's publisher identity (the rights summary shows its display
    // name).
    std::string publisherIdentity;
    // The date of the build; none: today, from the system clock.
    std::optional<UtcDate> today;
};

// Fills `params` and `print` (both zero-filled by the caller, `params`
// offset 1436 already holding the 32-bit address of `print`) from `document`,
// then appends the rights summary to `rightsSummary`, which holds the blank
// document-id item on entry.
//
// Texts that do not fit their arrays are cut at a character boundary. A path
// is never cut (a cut path would name another file): when the splash, view or
// print image path does not fit its field, nothing is appended to the
// summary, `error` tells which path, and the result is false.
bool MakeBuildParams(const DocumentSettings& document, BuildParams& params, PrintWatermarkParams& print,
                     std::string& rightsSummary, const BuildContext& context, std::string& error);

// The starting text of a new document's rights summary: "Document ID:",
// fourteen blanks and ";". The document id is written over the blanks once
// the server has assigned it.
inline constexpr const char* kBlankDocumentIdItem = "Document ID:              ;";

// Before each document: the first and the eighth character of the build
// flags are "1" when printing is allowed in `params` (offset 640 is 1), else
// "0"; the other six stay as they are ("0" from the start of a run).
void SetPrintFlags(BuildFlags& flags, const BuildParams& params);

// Copies the view watermark of `params` into `print`: documents of older
// format versions had one watermark for viewing and printing.
void CopyViewWatermarkToPrint(const BuildParams& params, PrintWatermarkParams& print);

}  // namespace core
