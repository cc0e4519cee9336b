/*
 * Checks the text helpers: C-style number parsing, two ways of splitting lines, hex output,
 * replacing and trimming, ASCII-only letter case in UTF-8 and UTF-16 text, and copying into fixed
 * char arrays without cutting a UTF-8 character in half.
 */
#include "common/Text.h"

#include "platform/Utf.h"

#include <gtest/gtest.h>

using common::SplitLines;
using common::SplitResponseLines;

TEST(Text, AtolFollowsTheCLibrary)
{
    // As with atol, leading spaces and a sign are taken and reading stops at the first non-digit,
    // so "12,15" gives 12 and text without leading digits gives 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"8080", 8080}, {"8080; DIRECT", 8080}, {"  -12x", -12}, {"+7", 7}, {"", 0}, {"abc", 0}, {"12,15", 12},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(common::Atol(text), value) << text;
}

TEST(Text, SplitLinesBreaksAtCrLfCrAndLf)
{
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A break at the very end adds no empty last line, but two breaks in a row give an empty line
    // between them.
    EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLines("").empty());
}

TEST(Text, ServerLinesEndedByCrLfGiveAnEmptyLineAfterEach)
{
    EXPECT_EQ(SplitResponseLines("OK\n12\n"), (std::vector<std::string>{"OK", "12"}));
    // Here CR and LF each end a line on their own, so CRLF yields the text and then an empty line;
    // as with LF alone, nothing is added after the last break.
    EXPECT_EQ(SplitResponseLines("OK\r\n12\r\n"), (std::vector<std::string>{"OK", "", "12", ""}));
}

TEST(Text, HexTextGivesTwoDigitsAByte)
{
    const std::string bytes("\x00\x7f\x80\xab\xff", 5);
    EXPECT_EQ(common::HexText(bytes), "007f80abff");
    EXPECT_EQ(common::HexText(bytes, true), "007F80ABFF");
    EXPECT_EQ(common::HexText(""), "");
}

TEST(Text, CaseAndReplace)
{
    EXPECT_EQ(common::ReplaceAllNoCase("a[AT]b[at]c", "[at]", "@"), "a@b@c");
    EXPECT_EQ(common::ReplaceAll("x\r\ny\r\n", "\r\n", "<br>"), "x<br>y<br>");
    EXPECT_TRUE(common::ContainsNoCase("FAILED - Skipped", "failed"));
    EXPECT_EQ(common::Trim("\t  x y \r\n"), "x y");
}

TEST(Text, LetterCaseOfAsciiLettersOnlyInNarrowAndWideText)
{
    const struct {
        std::u16string a;
        std::u16string b;
        bool equal;
    } cases[] = {
        {u"StringFileInfo", u"stringfileinfo", true},
        {u"/BatchUp", u"/batchup", true},
        {u"", u"", true},
        {u"abc", u"abcd", false},
        {u"ab", u"ac", false},
        {u"\u00C4", u"\u00E4", false},  // only A-Z are folded
        {u"@[`{", u"@[`{", true},
        {u"@[", u"`{", false},  // the neighbours of the letters are no letters
    };
    // Every case is checked twice, once as UTF-16 and once converted to UTF-8, so both overloads
    // must give the same answer.
    for (const auto& c : cases) {
        EXPECT_EQ(common::EqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(common::EqualsNoCase(platform::Utf16ToUtf8(c.a), platform::Utf16ToUtf8(c.b)), c.equal);
    }
    EXPECT_EQ(common::LowerAscii(u"Mixed \u00C4 CASE.SWF"), u"mixed \u00C4 case.swf");
    EXPECT_EQ(common::LowerAscii("Mixed \xC3\x84 CASE.SWF"), "mixed \xC3\x84 case.swf");
}

TEST(Text, CopyToArrayCutsAtACharacterBoundaryAndTerminates)
{
    char field[5];
    // The 5-byte field leaves room for 4 bytes and the terminator; the two bytes of é end exactly
    // at byte 4, so they are kept and only "z" is lost.
    common::CopyToArray(field, sizeof field, "ab\xC3\xA9z");  // "abéz" is 5 bytes
    EXPECT_EQ(common::FromArray(field, sizeof field), "ab\xC3\xA9");
    // Here the fourth byte would be the first half of é, so the copy stops after "abc".
    common::CopyToArray(field, sizeof field, "abc\xC3\xA9");
    EXPECT_EQ(common::FromArray(field, sizeof field), "abc");
}
