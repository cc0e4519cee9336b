/*
 * Tests the platform text conversions. Valid UTF-8 and UTF-16 convert into each other unchanged.
 * Each byte that cannot be decoded is carried as one UTF-16 unit from 0xDC80 to 0xDCFF and is
 * written back exactly. Lone surrogates outside that range become U+FFFD. Utf8OrWindows1252 keeps
 * input that is entirely UTF-8 and otherwise reads all of it as Windows-1252, so its result always
 * passes IsUtf8.
 */
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <random>

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(Utf, ValidTextConvertsBothWays)
{
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"plain.kvq", u"plain.kvq"},
        {"Gr\xc3\xbc\xc3\x9f" "e", u"Gr\u00fc\u00dfe"},
        {"\xe2\x82\xac 5", u"\u20ac 5"},
        {"\xf0\x9f\x93\x84.kvq", u"\U0001F4C4.kvq"},
        {"\xef\xbf\xbd", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(Utf16ToUtf8(c.wide), c.narrow) << c.narrow;
    }
}

// Byte b becomes the unit 0xDC00 + b, so 0xFF turns into 0xDCFF and 0x80 into 0xDC80. A sequence
// that is only partly valid escapes every byte it holds, and Utf16ToUtf8 turns each escape back
// into its byte.
TEST(Utf, BytesThatAreNotUtf8TravelAsEscapesAndComeBackExactly)
{
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"\xff.kvq", u"\xDCFF.kvq"},                                // never valid
        {"a\x80z", u"a\xDC80z"},                                    // lone continuation byte
        {"\xc3", u"\xDCC3"},                                        // cut short
        {"\xc3(", u"\xDCC3("},                                      // interrupted
        {"\xc0\xaf", u"\xDCC0\xDCAF"},                              // overlong "/"
        {"\xe0\x80\xaf", u"\xDCE0\xDC80\xDCAF"},                    // overlong
        {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},                    // an encoded surrogate
        {"\xed\xb2\x80", u"\xDCED\xDCB2\xDC80"},                    // an encoded escape
        {"\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},          // above U+10FFFF
        {"caf\xe9 \xc3\xa9", u"caf\xDCE9 \u00e9"},                  // Latin-1 beside UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.narrow)), c.narrow) << c.narrow;
    }
    // Any bytes at all: every single byte, then random strings.
    for (int b = 1; b < 256; ++b) {
        // Starts at 1, so the NUL byte is left out here, as it is in the random strings below.
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(one)), one) << b;
    }
    // The fixed seed makes the 2000 strings the same on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 11, and each byte from 1 to 255.
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 255 + 1);
        // ASSERT stops at the first string that fails to round-trip instead of reporting up to
        // 2000.
        ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);
    }
}

TEST(Utf, LoneSurrogatesOutsideTheEscapesBecomeReplacementCharacters)
{
    // A high surrogate followed by an ordinary character has no pair to join with.
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xef\xbf\xbdx");
    // 0xDC7F lies one below the escape range and 0xDD00 (next line) one above it, so neither is
    // taken as an escaped byte.
    EXPECT_EQ(Utf16ToUtf8(u"\xDC7F"), "\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8(u"\xDD00"), "\xef\xbf\xbd");
}

TEST(Utf, TextWrittenOnWindowsIsReadAsWindows1252UnlessItIsUtf8)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"d\xC3\xA9j\xC3\xA0 vu", "déjà vu"},                         // UTF-8 stays
        {"Caf\xE9 \xC0 l'\xE9t\xE9", "Café À l'été"},                 // Latin-1 half
        {"\x80 \x85 \x8A\x8C \x93q\x94 \x99 \x9F", "€ … ŠŒ “q” ™ Ÿ"},  // the 0x80..0x9F block
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined: C1 controls
        {"\xC3\xA9 and \xE9", "Ã© and é"},  // one stray byte: the whole text is 1252
        {"\xED\xA0\x80", "í\xC2\xA0€"},      // an encoded surrogate is no UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Utf8OrWindows1252(c.bytes), c.text) << c.bytes;
        // Whichever way the input was read, the result must itself be valid UTF-8.
        EXPECT_TRUE(platform::IsUtf8(platform::Utf8OrWindows1252(c.bytes)));
    }
    EXPECT_FALSE(platform::IsUtf8("\xE9"));
    EXPECT_FALSE(platform::IsUtf8("\xC3"));
    EXPECT_TRUE(platform::IsUtf8(""));
}
