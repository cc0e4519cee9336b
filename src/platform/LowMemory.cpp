/*
 * Hands out anonymous mappings placed below 4 GiB on x86-64 and keeps, per thread, the reason the
 * last AllocateLow failed; FreeLow unmaps with the size given.
 */
#include "platform/LowMemory.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace platform {
namespace {

// Per thread, so LowMemoryError gives the reason for the caller's own last AllocateLow; each call
// clears it first.
thread_local std::string t_error;

}  // namespace

void* AllocateLow(std::size_t size)
{
    t_error.clear();
#if defined(__x86_64__) && defined(MAP_32BIT)
    // MAP_32BIT places the mapping in the first 2 GiB of the address space.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (block == MAP_FAILED) {
        t_error = std::string("no memory below 4 GiB is available: ") + std::strerror(errno);
        return nullptr;
    }
    // The whole block, not just its start, must lie below 4 GiB; a mapping that ends past it is
    // given back.
    if (reinterpret_cast<std::uintptr_t>(block) + size > 0x100000000ull) {
        ::munmap(block, size);
        t_error = "no memory below 4 GiB is available";
        return nullptr;
    }
    return block;  // anonymous mappings are zero-filled
#else
    (void)size;
    t_error = "this platform cannot place memory below 4 GiB";
    return nullptr;
#endif
}

void FreeLow(void* block, std::size_t size)
{
    if (block)
        ::munmap(block, size);
}

std::string LowMemoryError()
{
    return t_error;
}

}  // namespace platform
