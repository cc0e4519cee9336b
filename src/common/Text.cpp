/*
 * Provides stateless text helpers. Letter case folds only A–Z; a single template serves narrow and
 * UTF-16 text. ReplaceAllNoCase and SplitResponseLines build on Replace and SplitLines.
 */
#include "common/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace common {

std::int64_t Atol(std::string_view text)
{
    std::size_t i = 0;
    // Blanks are ' ' and '\t' through '\r', as isspace gives in the C locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops before value * 10 + 9 could pass INT64_MAX: twenty nines give eighteen nines
        // (999999999999999999).
        if (value > (INT64_MAX - 9) / 10)
            break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

namespace {

template <typename Char>
Char LowerChar(Char c)
{
    // Any other code unit, including UTF-8 bytes above 0x7F, is returned unchanged.
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
std::basic_string<Char> Lower(std::basic_string_view<Char> text)
{
    std::basic_string<Char> out(text);
    for (Char& c : out)
        c = LowerChar(c);
    return out;
}

template <typename Char>
bool SameNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    // The four-iterator form gives false when the lengths differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](Char x, Char y) { return LowerChar(x) == LowerChar(y); });
}

}  // namespace

std::string LowerAscii(std::string_view text)
{
    return Lower(text);
}

std::u16string LowerAscii(std::u16string_view text)
{
    return Lower(text);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return SameNoCase(a, b);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return SameNoCase(a, b);
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    // An empty part is found at 0, so the result is true.
    return LowerAscii(text).find(LowerAscii(part)) != std::string::npos;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps the count, so a shorter text just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first because substr throws when its position is past the end.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string Trim(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    // Bytes 0 to 32 go; UTF-8 bytes at or above 0x80 stay.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

namespace {

// Replaces every `from` in `text` by `to`, finding the places in `searched`,
// a text of the same length (the text itself, or its lower-case form).
std::string Replace(std::string_view text, std::string_view searched, std::string_view from, std::string_view to)
{
    // An empty `from` would match at every position without advancing.
    if (from.empty())
        return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        // LowerAscii keeps the length, so a hit in `searched` is also a position in `text`.
        const std::size_t hit = searched.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // Searching resumes after the match: ReplaceAll("aaa", "aa", "b") gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    return Replace(text, text, from, to);
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to)
{
    // `to` is inserted as given, not lowered.
    const std::string lowerFrom = LowerAscii(from);
    return Replace(text, LowerAscii(text), lowerFrom, to);
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF is one break: "a\r\nb" gives "a", "b", but "a\n\nb" gives "a", "", "b".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // A text ending in a break leaves start equal to its size.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> SplitResponseLines(std::string_view text)
{
    return SplitLines(ReplaceAll(text, "\n", "\r\n"));
}

void CopyToArray(char* array, std::size_t capacity, std::string_view text)
{
    if (capacity == 0)
        return;
    // capacity - 1 leaves room for the terminator.
    std::size_t n = std::min(text.size(), capacity - 1);
    // Never leave half of a UTF-8 sequence at the end.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    // Capacity 3 and "a" followed by the two bytes C3 A9 then "b": n is 2, text[2] is 0xA9, a
    // continuation byte, so n becomes 1 and only "a" is copied.
    std::memcpy(array, text.data(), n);
    // Zeroes from n to the end, which writes the terminator too.
    std::memset(array + n, 0, capacity - n);
}

std::string FromArray(const char* array, std::size_t capacity)
{
    // strnlen stops at capacity, so an array without a NUL yields at most capacity bytes.
    return std::string(array, strnlen(array, capacity));
}

std::string HexText(std::string_view bytes, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High half first: byte 0xAF gives "af".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

}  // namespace common
