/*
 * Checks the MD5 digest against the RFC 1321 test suite written as uppercase hex, and checks that
 * data fed through two Update calls gives the same Final digest as hashing it in one go.
 */
#include "common/Md5.h"

#include <gtest/gtest.h>

TEST(Md5, Rfc1321TestSuite)
{
    // The test suite of RFC 1321, appendix A.5 (lowercase there; the password
    // digest is written in uppercase).
    const std::pair<std::string, std::string> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(common::Md5HexUpper(text), digest) << '"' << text << '"';
}

TEST(Md5, StreamingEqualsOneShotAcrossBlockBoundaries)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>(i * 7));
    // The splits sit at the edges of the 64-byte block and at 56, the point after which MD5
    // padding and its 8-byte length no longer fit in the block; 0 and 999 make one of the two
    // Update calls nearly or fully empty.
    for (std::size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        common::Md5 md5;
        md5.Update(data.data(), split);
        md5.Update(data.data() + split, data.size() - split);
        EXPECT_EQ(md5.Final(), common::Md5Digest(data)) << split;
    }
}
