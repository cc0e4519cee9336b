#pragma once
// Little-endian integers and length-checked reading of byte strings: the
// building blocks of the document format's records.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvq {

inline void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PutU64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t GetU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t GetU64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Appends little-endian integers and byte strings to a growing text.
class ByteWriter {
public:
    void U8(std::uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v)
    {
        std::uint8_t b[4];
        PutU32(b, v);
        Raw(b, 4);
    }
    void U64(std::uint64_t v)
    {
        std::uint8_t b[8];
        PutU64(b, v);
        Raw(b, 8);
    }
    void Raw(const void* data, std::size_t size) { m_bytes.append(static_cast<const char*>(data), size); }
    // A byte string preceded by its 32-bit length.
    void Sized(std::string_view text)
    {
        U32(static_cast<std::uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Reads from a byte string; every read fails (and keeps failing) once it would
// go past the end, so a hostile length can never reach past the data.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool U8(std::uint8_t& v) { return Take(1, [&](const std::uint8_t* p) { v = p[0]; }); }
    bool U32(std::uint32_t& v) { return Take(4, [&](const std::uint8_t* p) { v = GetU32(p); }); }
    bool U64(std::uint64_t& v) { return Take(8, [&](const std::uint8_t* p) { v = GetU64(p); }); }
    bool Raw(void* out, std::size_t size)
    {
        return Take(size, [&](const std::uint8_t* p) { std::memcpy(out, p, size); });
    }
    bool Sized(std::string& text)
    {
        std::uint32_t size = 0;
        return U32(size) &&
               Take(size, [&](const std::uint8_t* p) { text.assign(reinterpret_cast<const char*>(p), size); });
    }
    bool AtEnd() const { return m_ok && m_pos == m_size; }

private:
    template <typename Use>
    bool Take(std::size_t size, Use use)
    {
        if (!m_ok || size > m_size - m_pos)
            return m_ok = false;
        use(m_data + m_pos);
        m_pos += size;
        return true;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace kvq
