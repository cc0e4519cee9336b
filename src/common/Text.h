#pragma once
// Small text helpers shared by the subsystems. Narrow text is UTF-8; letter
// case is compared for ASCII letters only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// C atol rules: leading blanks, an optional sign, then the leading decimal
// digits; 0 when there are none.
std::int64_t Atol(std::string_view text);

std::string LowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// The same for wide (UTF-16) text.
std::u16string LowerAscii(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool ContainsNoCase(std::string_view text, std::string_view part);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// Removes every character up to and including the blank (control characters
// and blanks) from both ends.
std::string Trim(std::string_view text);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to);

// Splits a text into lines at CR LF, at CR alone and at LF alone; a break at
// the very end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// The server answers' convention: every LF is first made CR LF, then the text
// is split as SplitLines does. A CR LF from the server thus gives an extra
// empty line after each line.
std::vector<std::string> SplitResponseLines(std::string_view text);

// Copies a text into a fixed array with its terminator, cut to fit;
// the rest of the array is zero-filled.
void CopyToArray(char* array, std::size_t capacity, std::string_view text);
std::string FromArray(const char* array, std::size_t capacity);

// Two hexadecimal digits a byte, lowercase unless `upperCase`.
std::string HexText(std::string_view bytes, bool upperCase = false);

}  // namespace common
