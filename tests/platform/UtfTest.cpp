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
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(one)), one) << b;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 255 + 1);
        ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);
    }
}

TEST(Utf, LoneSurrogatesOutsideTheEscapesBecomeReplacementCharacters)
{
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xef\xbf\xbdx");
    EXPECT_EQ(Utf16ToUtf8(u"\xDC7F"), "\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8(u"\xDD00"), "\xef\xbf\xbd");
}
