#pragma once
// Enciphered answers: the plain text sealed with AES-256-GCM under the
// account's response key, sent as Base64 of the 12-byte nonce, the ciphertext
// and the 16-byte tag (no associated data). The writer's builder library
// opens them with the same key, which it reads from the account file.

#include <string>

namespace refserver {

// A new response key: Base64 of 32 random bytes.
std::string NewResponseKey();

// Seals `plain` under `responseKey` (Base64 of 32 bytes). Throws
// std::runtime_error for a key that is not Base64 of 32 bytes.
std::string SealAnswer(const std::string& responseKey, const std::string& plain);

}  // namespace refserver
