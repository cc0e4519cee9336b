#pragma once
// Conversions between the program's two text kinds: narrow text (UTF-8, the
// code page of this platform) and wide text (UTF-16).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text held in a fixed array of `capacity`
// code units (the whole array when it holds no terminator).
std::size_t WideLength(const char16_t* text, std::size_t capacity);

}  // namespace platform
