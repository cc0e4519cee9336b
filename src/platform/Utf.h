#pragma once
// Conversions between the program's two text kinds: narrow text (UTF-8, the
// code page of this platform) and wide text (UTF-16).
//
// File names are bytes and need not be valid UTF-8. So that every name
// survives a trip through wide text, a byte that is not part of a valid UTF-8
// sequence becomes a lone low surrogate U+DC80..U+DCFF (byte 0x80..0xFF), and
// such a surrogate becomes its byte again on the way back: narrow to wide to
// narrow gives back exactly the bytes it was given. Other lone surrogates in
// wide text (which no narrow text produces) become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text held in a fixed array of `capacity`
// code units (the whole array when it holds no terminator).
std::size_t WideLength(const char16_t* text, std::size_t capacity);

// True when the whole text is valid UTF-8.
bool IsUtf8(std::string_view text);
// Windows-1252 (the 8-bit code page of Western European Windows systems) to
// UTF-8; the five bytes the code page leaves undefined become the C1 control
// characters of the same value, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view text);
// Text from a file that may have been written on Windows: valid UTF-8 as it
// is, anything else read as Windows-1252.
std::string Utf8OrWindows1252(std::string_view text);

}  // namespace platform
