/*
 * Checks the pure helpers of the settings record: selected publication ids read from four-line
 * groups, the size limits of text fields, and the font style bit code.
 */
#include "core/publish/DocumentSettings.h"

#include <gtest/gtest.h>

using namespace core;

TEST(DocumentSettings, SelectedPublicationIdsAndNumber)
{
    // Each group is four lines; the third is the id and the fourth selects it, and
    // PublicationNumber takes the first selected id, so "3,17" gives 3.
    const struct {
        const char* text;
        const char* ids;
        std::int64_t number;
    } cases[] = {
        {"", "", 0},
        {"News\r\nDaily\r\n12\r\n0\r\n", "", 0},
        {"News\r\nDaily\r\n12\r\n1\r\n", "12", 12},
        {"A\r\n\r\n3\r\n0\r\nB\r\nsecond\r\n17\r\n1\r\n", "17", 17},
        {"A\r\nx\r\n3\r\n1\r\nB\r\ny\r\n17\r\n1\r\n", "3,17", 3},
        {"A\r\nx\r\n3\r\n", "", 0},        // an incomplete group counts for nothing
        {"A\r\nx\r\n3\r\n11\r\n", "", 0},  // only exactly "1" selects
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectedPublicationIds(c.text), c.ids) << c.text;
        EXPECT_EQ(PublicationNumber(c.text), c.number) << c.text;
    }
}

TEST(DocumentSettings, TextFieldsRefuseWhatDoesNotFit)
{
    DocumentSettings record;
    ZeroFill(record);
    // 259 characters fit in sourcePath and 260 are refused.
    EXPECT_TRUE(SetWideField(record.sourcePath, std::u16string(259, u'a')));
    EXPECT_EQ(WideField(record.sourcePath).size(), 259u);
    EXPECT_FALSE(SetWideField(record.sourcePath, std::u16string(260, u'b')));
    EXPECT_EQ(WideField(record.sourcePath), std::u16string(259, u'a'));  // untouched
    EXPECT_TRUE(SetNarrowField(record.viewerLogoLink, "http://x/logo.jpg"));
    EXPECT_EQ(NarrowField(record.viewerLogoLink), "http://x/logo.jpg");
    EXPECT_FALSE(SetNarrowField(record.viewerLogoLink, std::string(128, 'x')));
}

TEST(DocumentSettings, FontStyleCode)
{
    // The flags weigh 8, 4, 2 and 1 in argument order: 8 alone, 15 for all, and 4 + 1 = 5 for the
    // second and fourth.
    EXPECT_EQ(FontStyleCode(true, false, false, false), 8);
    EXPECT_EQ(FontStyleCode(true, true, true, true), 15);
    EXPECT_EQ(FontStyleCode(false, true, false, true), 5);
}
