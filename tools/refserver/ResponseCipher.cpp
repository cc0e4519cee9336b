/*
 * Makes response keys from OpenSSL's random generator and seals answers with AES-256-GCM, packing
 * nonce, ciphertext and tag into one Base64 string. RandomBytes supplies both the key and each
 * fresh nonce, and throws when no random bytes are available.
 */
#include "ResponseCipher.h"

#include "common/Base64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace refserver {
namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Fills a string of count zero bytes in place. RAND_bytes returns 1 only on success, so any other
// result throws instead of handing back bytes that were never filled.
std::string RandomBytes(int count)
{
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("no random bytes available");
    return bytes;
}

}  // namespace

std::string NewResponseKey()
{
    return common::Base64Encode(RandomBytes(kKeySize));
}

std::string SealAnswer(const std::string& responseKey, const std::string& plain)
{
    std::string key;
    if (!common::Base64Decode(responseKey, key) || key.size() != kKeySize)
        throw std::runtime_error("the account's response key is not Base64 of 32 bytes");

    // Each answer gets a fresh random nonce, so one key never seals two answers under the same
    // nonce.
    const std::string nonce = RandomBytes(kNonceSize);
    std::string sealed = nonce;
    // The buffer is laid out as nonce, ciphertext and tag. GCM's ciphertext is as long as the
    // plain text, so a 5-byte answer needs 12 + 5 + 16 = 33 bytes.
    sealed.resize(kNonceSize + plain.size() + kTagSize);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    int written = 0;
    int last = 0;
    // The chain stops at the first failing step. Final writes nothing more in GCM, but written
    // plus last is still the ciphertext length, so the tag lands right after it.
    const bool ok =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_EncryptUpdate(context.get(), out + kNonceSize, &written,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), out + kNonceSize + written, &last) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + written + last) == 1;
    if (!ok)
        throw std::runtime_error("the answer cannot be enciphered");
    return common::Base64Encode(sealed);
}

}  // namespace refserver
