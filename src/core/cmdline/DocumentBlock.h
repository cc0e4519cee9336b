#pragma once
// The memory of the document list: one range of address space reserved once,
// cut into slots of whole pages, one record per slot. A record is about 260 KB
// and mostly empty text fields; a new record starts as a copy-on-write view
// of a shared copy of the template, so listing a thousand documents costs the
// few pages each one changes (its paths, title and size text), not 260 MB of
// fresh pages. Records never move while listed, except when an earlier one is
// removed; removing moves the later slots' pages, it does not copy them.
//
// Where the system refuses a shared view (no memfd, no mapping left), the slot
// gets private pages and a plain copy: the same record, only more memory.

#include "core/publish/DocumentSettings.h"

#include <cstddef>

namespace cmdline {

class DocumentBlock {
public:
    DocumentBlock();
    ~DocumentBlock();
    DocumentBlock(const DocumentBlock&) = delete;
    DocumentBlock& operator=(const DocumentBlock&) = delete;

    // How many records the reserved range holds.
    int Capacity() const { return m_capacity; }

    core::DocumentSettings& operator[](int slot) { return *reinterpret_cast<core::DocumentSettings*>(SlotAddress(slot)); }
    const core::DocumentSettings& operator[](int slot) const
    {
        return *reinterpret_cast<const core::DocumentSettings*>(SlotAddress(slot));
    }

    // Makes `slot` (below Capacity) a copy of `record`. `unchanged` promises
    // that `record` holds what it held at the last call, which spares the
    // comparison with the shared copy. False when no memory is left.
    bool Fill(int slot, const core::DocumentSettings& record, bool unchanged = false);

    // Removes the record in `slot` of the first `count` slots: the later ones
    // move down by one and slot count - 1 is free again.
    void Remove(int slot, int count);

    // Frees `slot` (its record is gone).
    void Release(int slot);

private:
    char* SlotAddress(int slot) const { return m_base + static_cast<std::size_t>(slot) * m_stride; }
    bool ShareTemplate(const core::DocumentSettings& record);
    bool FillPrivately(int slot, const core::DocumentSettings& record);

    char* m_base = nullptr;
    std::size_t m_stride = 0;  // bytes per slot: the record in whole pages
    int m_capacity = 0;
    int m_shared = -1;                          // the memfd holding the shared copy
    const core::DocumentSettings* m_view = nullptr;  // that copy, mapped read-only
};

}  // namespace cmdline
