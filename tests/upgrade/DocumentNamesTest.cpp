/*
 * Checks the pure name helpers: which command-line arguments a batch upgrade takes as document
 * names, how colon-joined names are split, and which names count as wildcard patterns.
 */
#include "core/upgrade/DocumentNames.h"

#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Arguments are written in UTF-8 and converted, since BatchUpgradeNames takes UTF-16 and gives
// back narrow strings, as the été case shows.
std::vector<std::u16string> Wide(const std::vector<std::string>& arguments)
{
    std::vector<std::u16string> wide;
    for (const std::string& argument : arguments)
        wide.push_back(platform::Utf8ToUtf16(argument));
    return wide;
}

}  // namespace

TEST(DocumentNames, BatchUpgradeNamesAreTheArgumentsAfterTheVerbButTheSwitches)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> names;
    };
    // Switches match only whole and regardless of case, so /NOBACKUPS and the empty argument stay
    // names. Without /batchup as argument 1 the result is empty.
    const Case cases[] = {
        {{"jxdwriter"}, {}},
        {{"jxdwriter", "/batchup"}, {}},
        {{"jxdwriter", "/BatchUp", "/NOBACKUP", "/noProgress"}, {}},
        {{"jxdwriter", "/batchup", "a.kvq", "/nobackup", "docs/*.kvq", "x.kvq:y.kvq"},
         {"a.kvq", "docs/*.kvq", "x.kvq:y.kvq"}},
        {{"jxdwriter", "/BATCHUP", "été.kvq", "", "/NOBACKUPS"}, {"été.kvq", "", "/NOBACKUPS"}},
        // Only argument 1 is the verb.
        {{"jxdwriter", "a.kvq", "/batchup", "b.kvq"}, {}},
        {{"jxdwriter", "/about", "/batchup"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(upgrade::BatchUpgradeNames(Wide(c.arguments)), c.names) << c.arguments.size() << " arguments";
}

TEST(DocumentNames, JoinedNamesSplitAtColonsWithoutEmptyParts)
{
    EXPECT_EQ(upgrade::SplitNames("a.kvq:b/c.kvq"), (std::vector<std::string>{"a.kvq", "b/c.kvq"}));
    EXPECT_EQ(upgrade::SplitNames("::a.kvq::"), (std::vector<std::string>{"a.kvq"}));
    EXPECT_TRUE(upgrade::SplitNames(":").empty());
    EXPECT_TRUE(upgrade::HasWildcards("docs/*.kvq"));
    EXPECT_TRUE(upgrade::HasWildcards("doc?.kvq"));
    EXPECT_FALSE(upgrade::HasWildcards("docs/a.kvq"));
}
