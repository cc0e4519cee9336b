/*
 * Fills a FileVersionInfo from a file's version resource. The whole resource is read into m_data,
 * the fixed information is copied out of it, and the translation table is kept as a pointer into
 * that same buffer. Reset clears all of these together, so the pointer never outlives the buffer
 * it points into.
 */
#include "core/update/FileVersionInfo.h"

#include "platform/VersionResource.h"

#include <cstring>

namespace update {

FileVersionInfo::FileVersionInfo()
{
    Reset();
}

void FileVersionInfo::Reset()
{
    // Zeroed so that Major() through Build() give 0 after a failed read.
    std::memset(&m_fixed, 0, sizeof m_fixed);
    m_data.clear();
    // Releasing the buffer leaves m_translation pointing at freed memory until the next line
    // clears it.
    m_data.shrink_to_fit();
    m_translation = nullptr;
    m_translationCount = 0;
    m_valid = false;
}

bool FileVersionInfo::ReadVersion(const std::string& path)
{
    // Reset first, so nothing from an earlier file survives into this read.
    Reset();
    if (!platform::ReadVersionResource(path, m_data) || m_data.empty()) {
        Reset();
        return false;
    }
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
    // "\\" is the root block, which holds the fixed information; the length check keeps the
    // 52-byte copy inside the value.
    if (platform::QueryVersionValue(m_data, "\\", value, length) && length >= sizeof m_fixed) {
        std::memcpy(&m_fixed, value, sizeof m_fixed);
        m_valid = m_fixed.signature == kSignature;
    }
    if (platform::QueryVersionValue(m_data, "\\VarFileInfo\\Translation", value, length) && length >= 4) {
        m_translation = value;
        // Each entry is 4 bytes, so a value of length 8 gives two entries.
        m_translationCount = length / 4;
    }
    if (!m_valid || !m_translation) {
        Reset();
        return false;
    }
    return true;
}

std::uint32_t FileVersionInfo::Translation() const
{
    if (!m_translation)
        return 0;
    std::uint32_t entry = 0;
    // Copied rather than cast, because the pointer into the byte buffer need not be aligned for a
    // 32-bit read.
    std::memcpy(&entry, m_translation, sizeof entry);
    return entry;
}

}  // namespace update
