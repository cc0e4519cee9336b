/*
 * Implements the memory behind the document list with raw page mappings. The constructor reserves
 * one inaccessible range. Fill maps a slot either copy-on-write onto a memfd that holds the
 * template, or onto private anonymous pages. Remove shifts the later slots down by remapping their
 * pages, and Release returns a slot to the inaccessible reserve. The memfd and its read-only view
 * serve every slot filled from the same template, and both are replaced when the template's bytes
 * differ. A slot must be filled before it is read, since an unfilled slot has no access.
 */
#include "core/cmdline/DocumentBlock.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace cmdline {
namespace {

// The most documents a list holds: some 8.5 GB of address space reserved (no
// memory), and one mapping each, well inside the system's 65,530.
constexpr int kMostDocuments = 32768;

// Uses pwrite at offsets counted from 0, so the descriptor's file position does not matter. An
// interrupted call is retried, and a write of zero bytes or a failed write gives false.
bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

DocumentBlock::DocumentBlock()
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the record up to whole pages so each slot can be mapped on its own. For example, with
    // 4096-byte pages a 266,000-byte record takes 65 pages, which is 266,240 bytes.
    m_stride = (sizeof(core::DocumentSettings) + page - 1) / page * page;
    // A limit on address space (ulimit -v) gets a smaller list.
    for (int slots = kMostDocuments; slots >= 1; slots /= 2) {
        // Halves the request until a reservation succeeds: 32768, 16384, and so on down to 1. If
        // even one slot fails, m_base stays null and m_capacity stays 0, so every Fill gives
        // false.
        void* range = ::mmap(nullptr, m_stride * static_cast<std::size_t>(slots), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range != MAP_FAILED) {
            m_base = static_cast<char*>(range);
            m_capacity = slots;
            break;
        }
    }
}

DocumentBlock::~DocumentBlock()
{
    // Unmapping the whole reservation also drops every slot mapping inside it, including the
    // memfd-backed ones.
    if (m_base)
        ::munmap(m_base, m_stride * static_cast<std::size_t>(m_capacity));
    if (m_view)
        ::munmap(const_cast<core::DocumentSettings*>(m_view), m_stride);
    if (m_shared >= 0)
        ::close(m_shared);
}

bool DocumentBlock::ShareTemplate(const core::DocumentSettings& record)
{
    // When the bytes equal the current shared copy, it is reused without a new memfd. memcmp
    // compares the whole record, padding included.
    if (m_view && std::memcmp(m_view, &record, sizeof record) == 0)
        return true;
    // Slots mapped from the earlier copy keep it alive; this one is new.
    if (m_view)
        ::munmap(const_cast<core::DocumentSettings*>(m_view), m_stride);
    if (m_shared >= 0)
        ::close(m_shared);
    m_view = nullptr;
    m_shared = ::memfd_create("document-template", MFD_CLOEXEC);
    if (m_shared < 0)
        return false;
    void* view = MAP_FAILED;
    // The MAP_SHARED view lets the comparison above read the memfd contents. Slots map the same
    // file privately, so each slot gets its own copy-on-write pages.
    if (::ftruncate(m_shared, static_cast<off_t>(m_stride)) == 0 && WriteAll(m_shared, &record, sizeof record))
        view = ::mmap(nullptr, m_stride, PROT_READ, MAP_SHARED, m_shared, 0);
    // On this path m_view is already null and the descriptor is closed, so the next call starts
    // over.
    if (view == MAP_FAILED) {
        ::close(m_shared);
        m_shared = -1;
        return false;
    }
    m_view = static_cast<const core::DocumentSettings*>(view);
    return true;
}

bool DocumentBlock::Fill(int slot, const core::DocumentSettings& record, bool unchanged)
{
    if (slot < 0 || slot >= m_capacity)
        return false;
    // With `unchanged` and a live view, the comparison is skipped. MAP_FIXED replaces whatever the
    // slot held, so a slot that is filled again needs no release first.
    const bool shared = (unchanged && m_view) || ShareTemplate(record);
    if (shared && ::mmap(SlotAddress(slot), m_stride, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, m_shared, 0) !=
                      MAP_FAILED)
        return true;
    return FillPrivately(slot, record);
}

bool DocumentBlock::FillPrivately(int slot, const core::DocumentSettings& record)
{
    // Anonymous pages arrive zero-filled, so the part of the stride past the record stays zero.
    if (::mmap(SlotAddress(slot), m_stride, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        Release(slot);
        return false;
    }
    std::memcpy(SlotAddress(slot), &record, sizeof record);
    return true;
}

void DocumentBlock::Remove(int slot, int count)
{
    // Does nothing for a slot outside the first `count` slots, or for a count above the capacity.
    if (slot < 0 || slot >= count || count > m_capacity)
        return;
    // Example with count 4 and slot 1: slot 2's pages go to slot 1, slot 3's pages go to slot 2,
    // and then slot 3 is released.
    for (int moved = slot; moved + 1 < count; ++moved) {
        // Moving the pages leaves the source without a mapping, which the
        // next move (or the release below) fills again.
        if (::mremap(SlotAddress(moved + 1), m_stride, m_stride, MREMAP_MAYMOVE | MREMAP_FIXED, SlotAddress(moved)) ==
            MAP_FAILED) {
            // The slot is empty when an earlier move took its pages.
            if (moved > slot)
                FillPrivately(moved, (*this)[moved + 1]);
            else
                std::memcpy(SlotAddress(moved), SlotAddress(moved + 1), sizeof(core::DocumentSettings));
            // After a failed move, the remaining slots are still mapped in place, so plain byte
            // copies shift them down.
            for (int copied = moved + 1; copied + 1 < count; ++copied)
                std::memcpy(SlotAddress(copied), SlotAddress(copied + 1), sizeof(core::DocumentSettings));
            break;
        }
    }
    Release(count - 1);
}

void DocumentBlock::Release(int slot)
{
    // PROT_NONE with MAP_NORESERVE gives the pages back but keeps the address range reserved, so
    // no other mapping can land in the slot.
    if (slot >= 0 && slot < m_capacity)
        ::mmap(SlotAddress(slot), m_stride, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

}  // namespace cmdline
