#pragma once
// The value forms of the "Settings" section of the settings file, where the
// main window remembers the document settings last used on this machine
// (TForm1::LoadSettings and TForm1::SaveSettings).

#include <QColor>
#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>

namespace settings {

inline constexpr const char* kSection = "Settings";

// Multi-line texts: every CR LF is stored as "<br>"; reading takes "<br>" in
// any mix of letter case.
std::string ToStoredLines(std::string_view text);
std::string FromStoredLines(std::string_view stored);

// Colours: the signed decimal form of 0x00BBGGRR.
std::int32_t ColourCode(const QColor& colour);
QColor ColourOfCode(std::int32_t code);

// Day numbers: days since 30 December 1899 in local time, the fraction being
// the time of day.
double DayNumber(const QDateTime& moment);
QDateTime DateTimeOfDayNumber(double dayNumber);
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

}  // namespace settings
