#pragma once
// MD5 message digest (RFC 1321).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class Md5 {
public:
    Md5();
    void Update(const void* data, std::size_t size);
    std::array<std::uint8_t, 16> Final();

private:
    void Block(const std::uint8_t* block);

    std::uint32_t m_state[4];
    std::uint64_t m_length = 0;  // bytes
    std::uint8_t m_buffer[64];
    std::size_t m_used = 0;
};

std::array<std::uint8_t, 16> Md5Digest(std::string_view data);

// The password digest: 32 uppercase hexadecimal digits of the MD5 of the text.
std::string Md5HexUpper(std::string_view data);

}  // namespace common
