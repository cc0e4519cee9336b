// _DECRY of libKVQw.so: key texts (mode 1) and enciphered server answers
// (mode 2) under the account's response key.

#include "DocumentLibraries.h"
#include "ResponseCipher.h"
#include "TestSupport.h"
#include "common/Base64.h"
#include "platform/Ini.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using libstest::Builder;

// Fill value for every byte the call must leave alone; any byte that differs afterwards was
// written by _DECRY.
constexpr std::uint8_t kUntouched = 0xA5;

// An output buffer with guard bytes after the part _DECRY may write.
struct Output {
    // Adds 64 guard bytes past the limit, all set to kUntouched, so a write beyond what _DECRY may
    // fill is caught by UntouchedFrom.
    explicit Output(std::size_t limit) : bytes(limit + 64, kUntouched) {}

    // True when every byte from offset to the end, guard bytes included, still holds kUntouched;
    // an offset at or past the size gives true because the loop never runs.
    bool UntouchedFrom(std::size_t offset) const
    {
        for (std::size_t i = offset; i < bytes.size(); ++i) {
            if (bytes[i] != kUntouched)
                return false;
        }
        return true;
    }

    std::vector<std::uint8_t> bytes;
};

// Passes the string's own length, so an embedded NUL reaches the library as part of the input; the
// result is the status byte, 1 for success and 0 for refusal in these tests.
std::uint8_t Decry(const std::string& input, Output& out, std::int32_t mode)
{
    return Builder().DECRY(input.data(), static_cast<std::int32_t>(input.size()), out.bytes.data(), mode);
}

std::string Bytes(const std::vector<std::uint8_t>& bytes)
{
    // Copies every byte, zeros included, so comparisons are not cut short at the first NUL.
    return std::string(bytes.begin(), bytes.end());
}

// The server's side: the reference server's sealing under the raw 32-byte key.
std::string SealAnswer(const std::string& key, const std::string& plain)
{
    // The key is handed over Base64-encoded, the same form the account file holds, so each answer
    // is sealed under exactly what _DECRY will read.
    return refserver::SealAnswer(common::Base64Encode(key), plain);
}

class DecryTest : public ::testing::Test {
protected:
    // Each test starts with an account file holding the fixture's key, so a test that overwrites
    // or deletes it leaves the next test unaffected.
    void SetUp() override { UseResponseKey(common::Base64Encode(responseKey)); }

    void UseResponseKey(const std::string& value)
    {
        // Opens the account file with owner-only access; a failed write stops the test at once,
        // since ASSERT returns from this void function.
        platform::IniFile account(platform::WriterDataFolder(true) + platform::kAccountFileName,
                                  platform::IniFile::Access::OwnerOnly);
        ASSERT_TRUE(account.WriteString("Account", "ResponseKey", value));
    }

    // Seed 11 gives the same key on every run; seeds 12 and 99 later give keys that differ from
    // it.
    const std::string responseKey = libstest::RandomBytes(32, 11);
};

TEST_F(DecryTest, KeyTextBecomesItsSixteenBytes)
{
    Output out(KVQW_DECRY_MODE1_LIMIT);
    // 24 Base64 characters with two padding signs decode to exactly 16 bytes, the only size this
    // mode accepts.
    ASSERT_EQ(Decry("AQIDBAUGBwgJCgsMDQ4PEA==", out, KVQW_DECRY_KEY_TEXT), 1);
    EXPECT_EQ(Bytes(out.bytes).substr(0, 16),
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"));
    // Only the 16 key bytes are written: no terminator follows them.
    EXPECT_TRUE(out.UntouchedFrom(16));
}

TEST_F(DecryTest, AnythingButTheBase64OfSixteenBytesIsNoKeyText)
{
    // Each text breaks one rule: empty, wrong length, wrong decoded size, whitespace around it, a
    // sign outside the alphabet, or a NUL inside; the explicit length 24 keeps that NUL in the
    // string.
    const std::string refused[] = {
        "",
        "AQIDBAUGBwgJCgsMDQ4PEA=",        // 23 characters
        "AQIDBAUGBwgJCgsMDQ4PEBE=",       // 17 bytes
        "AQIDBAUGBwgJCgsMDQ4P",           // 15 bytes
        "AQIDBAUGBwgJCgsMDQ4PEA==\r\n",   // a line break
        " AQIDBAUGBwgJCgsMDQ4PEA==",      // a blank
        "AQIDBAUGBwgJCgsMDQ4PE*==",       // not the alphabet
        std::string("AQIDBAUGBwgJ\0gsMDQ4PEA==", 24),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        Output out(KVQW_DECRY_MODE1_LIMIT);
        EXPECT_EQ(Decry(text, out, KVQW_DECRY_KEY_TEXT), 0);
        // A refusal writes nothing at all, not even a partial key.
        EXPECT_TRUE(out.UntouchedFrom(0));
    }
}

TEST_F(DecryTest, ServerAnswerIsDecipheredUnderTheAccountsResponseKey)
{
    // The plain text holds CR LF pairs of its own; these pass through unchanged while the
    // whitespace around the sealed text is dropped.
    const std::string plain = "OK\r\n12345\r\nAQIDBAUGBwgJCgsMDQ4PEA==";
    Output out(KVQW_DECRY_MODE2_LIMIT);
    // Blanks, CR LF and a tab around the Base64 are ignored in this mode, whereas the key-text
    // mode refuses any blank.
    ASSERT_EQ(Decry(" \r\n" + SealAnswer(responseKey, plain) + "\r\n\t ", out, KVQW_DECRY_SERVER_ANSWER), 1);
    // Reading as a C string checks that a NUL ends the plain text; the next line checks nothing
    // was written after that terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.bytes.data())), plain);
    EXPECT_TRUE(out.UntouchedFrom(plain.size() + 1));

    // The key is read from the account file at each call.
    const std::string newKey = libstest::RandomBytes(32, 12);
    UseResponseKey(common::Base64Encode(newKey));
    Output again(KVQW_DECRY_MODE2_LIMIT);
    // Once the account key changes, an answer sealed under the old key fails, so no key is kept
    // from an earlier call.
    EXPECT_EQ(Decry(SealAnswer(responseKey, plain), again, KVQW_DECRY_SERVER_ANSWER), 0);
    EXPECT_EQ(Decry(SealAnswer(newKey, plain), again, KVQW_DECRY_SERVER_ANSWER), 1);
}

TEST_F(DecryTest, AnswerFillingTheBufferExactlyFitsOneMoreDoesNot)
{
    // One byte less than the limit leaves room for the NUL: with a limit of N, N-1 text bytes plus
    // the terminator fill exactly N bytes.
    const std::string longest(KVQW_DECRY_MODE2_LIMIT - 1, 'x');
    Output out(KVQW_DECRY_MODE2_LIMIT);
    ASSERT_EQ(Decry(SealAnswer(responseKey, longest), out, KVQW_DECRY_SERVER_ANSWER), 1);
    EXPECT_EQ(out.bytes[longest.size()], 0);
    EXPECT_TRUE(out.UntouchedFrom(KVQW_DECRY_MODE2_LIMIT));

    Output over(KVQW_DECRY_MODE2_LIMIT);
    // One more byte would need N+1 bytes with its NUL, so the answer is refused whole rather than
    // cut short.
    EXPECT_EQ(Decry(SealAnswer(responseKey, longest + "x"), over, KVQW_DECRY_SERVER_ANSWER), 0);
    EXPECT_TRUE(over.UntouchedFrom(0));

    Output empty(KVQW_DECRY_MODE2_LIMIT);
    // An empty plain text is a valid answer and yields just the terminator.
    ASSERT_EQ(Decry(SealAnswer(responseKey, ""), empty, KVQW_DECRY_SERVER_ANSWER), 1);
    EXPECT_EQ(empty.bytes[0], 0);
}

TEST_F(DecryTest, BadAnswersAndBadKeysAreRefused)
{
    const std::string good = SealAnswer(responseKey, "OK\r\nsecret");
    std::string sealed;
    // Works on the raw sealed bytes so single bits can be flipped; per the case names, the last
    // byte lies in the tag, byte 14 in the ciphertext, and 27 bytes cannot hold both nonce and
    // tag.
    ASSERT_TRUE(common::Base64Decode(good, sealed));
    std::string flippedTag = sealed;
    flippedTag.back() ^= 1;
    std::string flippedText = sealed;
    flippedText[14] ^= 1;
    const struct {
        const char* name;
        std::string input;
    } answers[] = {
        {"tag changed", common::Base64Encode(flippedTag)},
        {"ciphertext changed", common::Base64Encode(flippedText)},
        {"shorter than nonce and tag", common::Base64Encode(sealed.substr(0, 27))},
        {"not Base64", good.substr(0, good.size() - 1) + "!"},
        {"blank inside", good.substr(0, 8) + " " + good.substr(8)},
        {"embedded NUL in the plain text", SealAnswer(responseKey, std::string("OK\0more", 7))},
        {"other key", SealAnswer(libstest::RandomBytes(32, 99), "OK")},
        {"huge input", std::string(1 << 20, 'A')},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        Output out(KVQW_DECRY_MODE2_LIMIT);
        EXPECT_EQ(Decry(answer.input, out, KVQW_DECRY_SERVER_ANSWER), 0);
        EXPECT_TRUE(out.UntouchedFrom(0));
    }

    // An empty value, a 16-byte key and text that is not Base64 each fail as a response key, so
    // the good answer is refused under each.
    const std::string badKeys[] = {"", common::Base64Encode(responseKey.substr(0, 16)), "%%%"};
    for (const std::string& key : badKeys) {
        SCOPED_TRACE(key);
        UseResponseKey(key);
        Output out(KVQW_DECRY_MODE2_LIMIT);
        EXPECT_EQ(Decry(good, out, KVQW_DECRY_SERVER_ANSWER), 0);
    }
    // With the account file gone there is no key to read; SetUp writes the file again for the next
    // test.
    std::remove((platform::WriterDataFolder(false) + platform::kAccountFileName).c_str());
    Output out(KVQW_DECRY_MODE2_LIMIT);
    EXPECT_EQ(Decry(good, out, KVQW_DECRY_SERVER_ANSWER), 0) << "no account file";
}

TEST_F(DecryTest, OtherModesAndMissingArgumentsFail)
{
    Output out(KVQW_DECRY_MODE2_LIMIT);
    // Modes other than the two defined ones are refused even for a valid key text.
    for (const std::int32_t mode : {0, 3, -1, 0x10001}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Decry("AQIDBAUGBwgJCgsMDQ4PEA==", out, mode), 0);
    }
    // A null input, a negative length or a null output is refused, and the check after these calls
    // shows none of them wrote to the buffer.
    EXPECT_EQ(Builder().DECRY(nullptr, 24, out.bytes.data(), KVQW_DECRY_KEY_TEXT), 0);
    EXPECT_EQ(Builder().DECRY("AQIDBAUGBwgJCgsMDQ4PEA==", -24, out.bytes.data(), KVQW_DECRY_KEY_TEXT), 0);
    EXPECT_EQ(Builder().DECRY("AQIDBAUGBwgJCgsMDQ4PEA==", 24, nullptr, KVQW_DECRY_KEY_TEXT), 0);
    EXPECT_TRUE(out.UntouchedFrom(0));
}

}  // namespace
