/*
 * Checks the Base64 encoder and decoder against the RFC 4648 test vectors, round-trips every byte
 * value 0 to 255, and checks that the decoder refuses malformed text.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

TEST(Base64, Rfc4648TestVectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(common::Base64Encode(plain), encoded);
        std::string decoded;
        EXPECT_TRUE(common::Base64Decode(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, plain);
    }
}

TEST(Base64, BinaryRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::string back;
    ASSERT_TRUE(common::Base64Decode(common::Base64Encode(all), back));
    EXPECT_EQ(back, all);
}

TEST(Base64, RefusesWhatIsNotBase64)
{
    // Each text breaks one rule: a length that is not a multiple of four, a character outside the
    // standard alphabet, a space, padding before or inside the data, a trailing newline, too much
    // padding, and the URL-safe alphabet.
    for (const char* text : {"Zg=", "Zm9v!A==", "Zm 9v", "====Zm9v", "Z===x", "Zm9vYg==\n", "A====", "-_AA"}) {
        std::string out;
        EXPECT_FALSE(common::Base64Decode(text, out)) << text;
    }
}
