/*
 * Converts bytes to and from standard Base64. Encoding packs each three bytes into a 24-bit number
 * split into four 6-bit alphabet indices. Decoding checks the whole text first, then shifts 6-bit
 * values into an accumulator and emits a byte whenever 8 bits are ready.
 */
#include "common/Base64.h"

#include <cstdint>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of an alphabet character and -1 for anything else, '=' included.
int Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters and "==": "M" (0x4D) makes n 0x4D0000, indices 19 and 16,
    // so "TQ==".
    if (rest == 1) {
        const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    std::size_t data = text.size();
    // The count of trailing '=' is checked below; an '=' elsewhere fails the Value check.
    while (data > 0 && text[data - 1] == '=')
        --data;
    if (text.size() - data > 3)
        return false;
    for (std::size_t i = 0; i < data; ++i)
        if (Value(text[i]) < 0)
            return false;
    bytes.reserve(data * 3 / 4);
    std::uint32_t acc = 0;
    // Only the pending low bits matter, fewer than 8 after each byte; higher bits shift off
    // unused. "TQ": acc 19, then 1232 with 12 bits, giving byte 77 (0x4D) with 4 bits left over
    // and dropped.
    int bits = 0;
    for (std::size_t i = 0; i < data; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(Value(text[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

}  // namespace common
