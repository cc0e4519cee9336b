#pragma once
// The cryptography of the document format, on OpenSSL libcrypto:
//  - the record key: HKDF-SHA256 of the 16-byte document key with the
//    document's random 32-byte salt, so every document has a key of its own
//    even where many share a publication key;
//  - AES-128-GCM records, nonce = the document's 8-byte random prefix and the
//    record's 32-bit big-endian sequence number; associated data = the format
//    version and the record header (and, for the final record, the clear
//    information record);
//  - AES-256-GCM for the server's enciphered answers (_DECRY mode 2);
//  - SHA-256 for the document hash, random bytes, and wiping secrets.

#include "KvqFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_cipher_ctx_st;
struct evp_md_ctx_st;

namespace kvq {

bool RandomBytes(std::uint8_t* out, std::size_t size);
// Overwrites a secret so the compiler cannot skip it.
void Wipe(void* data, std::size_t size);

// One AES-GCM key, used for any number of messages with distinct nonces.
class Gcm {
public:
    enum class Strength { Aes128, Aes256 };

    // `key` is 16 bytes for Aes128, 32 for Aes256.
    Gcm(Strength strength, const std::uint8_t* key);
    ~Gcm();
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;

    bool IsReady() const { return m_ctx != nullptr; }
    // Enciphers `size` bytes of `plain` into `out` (the same place, or one
    // that does not overlap it) and gives the tag.
    bool Seal(const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize, const std::uint8_t* plain,
              std::uint8_t* out, std::size_t size, std::uint8_t* tag);
    // Deciphers `data` in place; false (and `data` is garbage) when the tag
    // does not match.
    bool Open(const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize, std::uint8_t* data,
              std::size_t size, const std::uint8_t* tag);

private:
    bool Start(bool encrypt, const std::uint8_t* nonce, const std::uint8_t* aad, std::size_t aadSize);

    evp_cipher_ctx_st* m_ctx = nullptr;
};

// Seals or opens the records of one document in their order: the n-th call
// uses sequence number n.
class RecordCipher {
public:
    RecordCipher(const DocumentKey& key, const InfoRecord& info, std::int32_t version);

    bool IsReady() const { return m_ready && m_gcm.IsReady(); }
    // `data` holds header.length bytes; `finalInfo` is the clear information
    // record, given for the final record only.
    bool Seal(const RecordHeader& header, std::uint8_t* data, std::uint8_t* tag, const InfoBytes* finalInfo = nullptr)
    {
        return Seal(header, data, data, tag, finalInfo);
    }
    // The same out of place: `plain` stays as it is, `out` receives the
    // ciphertext.
    bool Seal(const RecordHeader& header, const std::uint8_t* plain, std::uint8_t* out, std::uint8_t* tag,
              const InfoBytes* finalInfo = nullptr);
    bool Open(const RecordHeader& header, std::uint8_t* data, const std::uint8_t* tag,
              const InfoBytes* finalInfo = nullptr);

private:
    struct Nonce {
        std::uint8_t bytes[kNonceSize];
    };
    bool Next(Nonce& nonce);
    std::size_t AssociatedData(const RecordHeader& header, const InfoBytes* finalInfo, std::uint8_t* aad) const;

    std::array<std::uint8_t, kKeySize> m_recordKey{};
    bool m_ready = false;
    Gcm m_gcm;
    std::array<std::uint8_t, kNoncePrefixSize> m_prefix;
    std::int32_t m_version;
    std::uint64_t m_sequence = 0;
};

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Update(const void* data, std::size_t size);
    // Lowercase hexadecimal digest; empty when hashing failed.
    std::string HexDigest();

private:
    evp_md_ctx_st* m_ctx = nullptr;
    bool m_ok = true;
};

}  // namespace kvq
