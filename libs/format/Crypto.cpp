/*
 * Wraps OpenSSL for the document format: random bytes and wiping, AES-GCM sealing and opening
 * through one reusable cipher context (Gcm), and SHA-256 hex digests. RecordCipher derives an
 * AES-128 record key with HKDF-SHA256 from the document key and the information record's salt,
 * then seals or opens records with Gcm. Each record's nonce is the information record's nonce
 * prefix followed by a counter. The associated data binds the format version, the record header
 * and, for the final record, the information record. Every Seal or Open advances the counter, so
 * records must be opened in the order they were sealed.
 */
#include "Crypto.h"

#include "Bytes.h"
#include "common/Text.h"

#include <climits>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace kvq {
namespace {

// HKDF "info": names what the derived key is for, so the same document key
// can never yield this key for another purpose.
constexpr char kRecordKeyLabel[] = "KVQ container 1: AES-128-GCM record key";

// The label as HKDF info and the information record's salt separate this key from any other
// derived from the same document key. The call succeeds only if every step succeeds and exactly
// recordKey.size() bytes come out.
bool DeriveRecordKey(const DocumentKey& key, const std::array<std::uint8_t, kSaltSize>& salt,
                     std::array<std::uint8_t, kKeySize>& recordKey)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t size = recordKey.size();
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, key.data(), static_cast<int>(key.size())) > 0 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kRecordKeyLabel),
                                                static_cast<int>(sizeof kRecordKeyLabel - 1)) > 0 &&
                    EVP_PKEY_derive(ctx, recordKey.data(), &size) > 0 && size == recordKey.size();
    // Freed whether or not derivation succeeded.
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace

bool RandomBytes(std::uint8_t* out, std::size_t size)
{
    // RAND_bytes takes an int count, so sizes above INT_MAX are refused rather than truncated.
    return size <= INT_MAX && RAND_bytes(out, static_cast<int>(size)) == 1;
}

void Wipe(void* data, std::size_t size)
{
    // OPENSSL_cleanse is used because a plain memset on memory that is not read again may be
    // removed by the optimiser.
    OPENSSL_cleanse(data, size);
}

// --- Gcm --------------------------------------------------------------------

Gcm::Gcm(Strength strength, const std::uint8_t* key)
{
    // The key must match the chosen strength: 16 bytes for AES-128, 32 for AES-256.
    const EVP_CIPHER* cipher = strength == Strength::Aes128 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
    m_ctx = EVP_CIPHER_CTX_new();
    // On failure the context is dropped to null, and every later Start then fails because it tests
    // m_ctx.
    if (m_ctx && EVP_CipherInit_ex(m_ctx, cipher, nullptr, key, nullptr, 1) != 1) {
        EVP_CIPHER_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

Gcm::~Gcm()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

bool Gcm::Start(bool encrypt, const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize)
{
    int ignored = 0;
    // Re-initialises only the direction and nonce, keeping the key set in the constructor.
    // Associated data goes in through an update with no output buffer.
    return m_ctx && aadSize <= INT_MAX &&
           EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, nonce, encrypt ? 1 : 0) == 1 &&
           (aadSize == 0 || EVP_CipherUpdate(m_ctx, nullptr, &ignored, aad, static_cast<int>(aadSize)) == 1);
}

bool Gcm::Seal(const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize, const std::uint8_t* plain,
               std::uint8_t* out, std::size_t size, std::uint8_t* tag)
{
    int n = 0;
    // An empty plain text skips the update, leaving n at 0. The tag can be read only after the
    // final call.
    return size <= INT_MAX && Start(true, nonce, aad, aadSize) &&
           (size == 0 || EVP_EncryptUpdate(m_ctx, out, &n, plain, static_cast<int>(size)) == 1) &&
           EVP_EncryptFinal_ex(m_ctx, out + n, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

bool Gcm::Open(const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize, std::uint8_t* data,
               std::size_t size, const std::uint8_t* tag)
{
    // The tag-setting control takes a non-const pointer, so the caller's tag is copied into a
    // local buffer.
    std::uint8_t expected[kTagSize];
    std::memcpy(expected, tag, kTagSize);
    int n = 0;
    // Decrypts in place before the tag is checked by the final call. On false, data already holds
    // unauthenticated bytes and must not be used.
    return size <= INT_MAX && Start(false, nonce, aad, aadSize) &&
           (size == 0 || EVP_DecryptUpdate(m_ctx, data, &n, data, static_cast<int>(size)) == 1) &&
           EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected) == 1 &&
           EVP_DecryptFinal_ex(m_ctx, data + n, &n) == 1;
}

// --- RecordCipher -----------------------------------------------------------

RecordCipher::RecordCipher(const DocumentKey& key, const InfoRecord& info, std::int32_t version)
    : m_ready(DeriveRecordKey(key, info.salt, m_recordKey)),
      m_gcm(Gcm::Strength::Aes128, m_recordKey.data()),
      m_prefix(info.noncePrefix),
      m_version(version)
{
    // The cipher context keeps its own key schedule.
    Wipe(m_recordKey.data(), m_recordKey.size());
}

bool RecordCipher::Next(Nonce& nonce)
{
    // The counter is wider than 32 bits so that running out can be seen: after the record with
    // sequence 0xFFFFFFFF, every call is refused instead of repeating a nonce.
    if (m_sequence > 0xFFFFFFFFu)
        return false;
    // The prefix fills the first kNoncePrefixSize bytes, and the sequence goes big-endian into
    // bytes 8..11; sequence 258 gives 00 00 01 02.
    std::memcpy(nonce.bytes, m_prefix.data(), kNoncePrefixSize);
    const auto sequence = static_cast<std::uint32_t>(m_sequence++);
    nonce.bytes[8] = static_cast<std::uint8_t>(sequence >> 24);
    nonce.bytes[9] = static_cast<std::uint8_t>(sequence >> 16);
    nonce.bytes[10] = static_cast<std::uint8_t>(sequence >> 8);
    nonce.bytes[11] = static_cast<std::uint8_t>(sequence);
    return true;
}

// Associated data: i32 format version, the 8-byte record header and, for the
// final record, the clear information record.
std::size_t RecordCipher::AssociatedData(const RecordHeader& header, const InfoBytes* finalInfo,
                                         std::uint8_t* aad) const
{
    // The version is written little-endian, unlike the big-endian counter in the nonce.
    PutU32(aad, static_cast<std::uint32_t>(m_version));
    EncodeRecordHeader(header, aad + 4);
    std::size_t size = 4 + kRecordHeaderSize;
    if (finalInfo) {
        std::memcpy(aad + size, finalInfo->data(), finalInfo->size());
        size += finalInfo->size();
    }
    return size;
}

bool RecordCipher::Seal(const RecordHeader& header, const std::uint8_t* plain, std::uint8_t* out, std::uint8_t* tag,
                        const InfoBytes* finalInfo)
{
    Nonce nonce;
    // Sized for the largest case: version, header and the full information record.
    std::uint8_t aad[4 + kRecordHeaderSize + kInfoRecordSize];
    const std::size_t aadSize = AssociatedData(header, finalInfo, aad);
    // Short-circuit order: when the cipher is not ready no sequence number is used, but a failure
    // inside Gcm::Seal still consumes one. header.length is the plain-text length.
    return IsReady() && Next(nonce) && m_gcm.Seal(nonce.bytes, aad, aadSize, plain, out, header.length, tag);
}

bool RecordCipher::Open(const RecordHeader& header, std::uint8_t* data, const std::uint8_t* tag,
                        const InfoBytes* finalInfo)
{
    Nonce nonce;
    std::uint8_t aad[4 + kRecordHeaderSize + kInfoRecordSize];
    const std::size_t aadSize = AssociatedData(header, finalInfo, aad);
    // Mirrors Seal, so the Nth Open on a fresh cipher uses the nonce of the Nth Seal.
    return IsReady() && Next(nonce) && m_gcm.Open(nonce.bytes, aad, aadSize, data, header.length, tag);
}

// --- Sha256 -----------------------------------------------------------------

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    m_ok = m_ctx && EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_ctx);
}

bool Sha256::Update(const void* data, std::size_t size)
{
    // Failure is sticky: once any step fails, later updates are skipped and HexDigest returns an
    // empty text.
    m_ok = m_ok && EVP_DigestUpdate(m_ctx, data, size) == 1;
    return m_ok;
}

std::string Sha256::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An empty text signals failure, either from an earlier step or from finalising.
    if (!m_ok || EVP_DigestFinal_ex(m_ctx, digest, &size) != 1)
        return {};
    return common::HexText(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace kvq
