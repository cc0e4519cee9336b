// _DECRY: turns a key text into its 16 key bytes (mode 1) and deciphers an
// enciphered server answer (mode 2).
//
// A server answer is the Base64 text of
//     12-byte nonce || AES-256-GCM ciphertext || 16-byte tag
// with no associated data, under the 32-byte response key that the account
// file holds as Base64 ("ResponseKey" in section [Account]). The key is read
// from the file at each call; none is compiled in.

// The entry points get default visibility here, before any other header
// declares them; every other symbol of the library stays hidden.
#pragma GCC visibility push(default)
#include "KVQw.h"
#pragma GCC visibility pop

#include "Crypto.h"
#include "common/Base64.h"
#include "platform/Ini.h"
#include "platform/Paths.h"

#include <cstring>
#include <string>
#include <string_view>

namespace kvqw {
namespace {

constexpr std::size_t kResponseKeySize = 32;
constexpr std::size_t kAnswerNonceSize = 12;
// Longest answer text looked at: the Base64 of the largest answer that fits
// the output, with room for surrounding blanks.
constexpr std::size_t kMaxAnswerText = 4096;

// Owns decoded secret bytes and wipes them when done.
struct Secret {
    std::string bytes;
    ~Secret() { kvq::Wipe(bytes.data(), bytes.size()); }
};

bool DecodeKeyText(std::string_view text, void* output)
{
    // The Base64 text of 16 bytes is 24 characters long.
    constexpr std::size_t kKeyTextLength = (kvq::kKeySize + 2) / 3 * 4;
    Secret key;
    if (text.size() != kKeyTextLength || !common::Base64Decode(text, key.bytes) || key.bytes.size() != kvq::kKeySize)
        return false;
    static_assert(kvq::kKeySize <= KVQW_DECRY_MODE1_LIMIT);
    std::memcpy(output, key.bytes.data(), key.bytes.size());
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool ReadResponseKey(Secret& key)
{
    const platform::IniFile account(platform::WriterDataFolder(false) + platform::kAccountFileName);
    Secret text;
    text.bytes = account.ReadString("Account", "ResponseKey", "");
    return common::Base64Decode(text.bytes, key.bytes) && key.bytes.size() == kResponseKeySize;
}

bool OpenServerAnswer(std::string_view text, void* output)
{
    text = TrimBlanks(text);
    Secret sealed;
    if (text.size() > kMaxAnswerText || !common::Base64Decode(text, sealed.bytes) ||
        sealed.bytes.size() < kAnswerNonceSize + kvq::kTagSize)
        return false;
    const std::size_t plainSize = sealed.bytes.size() - kAnswerNonceSize - kvq::kTagSize;
    if (plainSize + 1 > KVQW_DECRY_MODE2_LIMIT)
        return false;
    Secret key;
    if (!ReadResponseKey(key))
        return false;

    auto* bytes = reinterpret_cast<std::uint8_t*>(sealed.bytes.data());
    std::uint8_t* plain = bytes + kAnswerNonceSize;
    kvq::Gcm gcm(kvq::Gcm::Strength::Aes256, reinterpret_cast<const std::uint8_t*>(key.bytes.data()));
    if (!gcm.Open(bytes, nullptr, 0, plain, plainSize, plain + plainSize))
        return false;
    // The answer is handed out as NUL-terminated text: a NUL inside would cut it short unseen.
    if (std::memchr(plain, 0, plainSize) != nullptr)
        return false;
    std::memcpy(output, plain, plainSize);
    static_cast<char*>(output)[plainSize] = '\0';
    return true;
}

}  // namespace
}  // namespace kvqw

std::uint8_t KvqDecry(const char* input, std::int32_t length, void* output, std::int32_t mode)
{
    if (!input || length < 0 || !output)
        return 0;
    const std::string_view text(input, static_cast<std::size_t>(length));
    try {
        switch (mode) {
        case KVQW_DECRY_KEY_TEXT:
            return kvqw::DecodeKeyText(text, output) ? 1 : 0;
        case KVQW_DECRY_SERVER_ANSWER:
            return kvqw::OpenServerAnswer(text, output) ? 1 : 0;
        default:
            return 0;
        }
    } catch (const std::exception&) {
        return 0;
    }
}
