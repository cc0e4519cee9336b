#pragma once
// Memory below 4 GiB, for blocks whose address travels in a 32-bit field
// (the print-watermark block whose address BuildParams holds at offset 1436).

#include <cstddef>
#include <new>
#include <string>

namespace platform {

// Zero-filled memory of `size` bytes whose address fits in 32 bits; null when
// none can be had (the reason is in LowMemoryError()).
void* AllocateLow(std::size_t size);
void FreeLow(void* block, std::size_t size);
std::string LowMemoryError();

// One zero-filled T below 4 GiB for the lifetime of the object. T must be a
// trivially copyable block. Throws std::bad_alloc when no such memory can be
// had; LowMemoryError() then tells why.
template <typename T>
class LowBlock {
public:
    LowBlock() : m_block(static_cast<T*>(AllocateLow(sizeof(T))))
    {
        if (!m_block)
            throw std::bad_alloc();
    }
    ~LowBlock() { FreeLow(m_block, sizeof(T)); }
    LowBlock(const LowBlock&) = delete;
    LowBlock& operator=(const LowBlock&) = delete;

    T* get() const { return m_block; }
    T* operator->() const { return m_block; }
    T& operator*() const { return *m_block; }

private:
    T* m_block;
};

}  // namespace platform
