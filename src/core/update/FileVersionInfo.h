#pragma once
// Reads the version resource of a program file or library: the fixed file
// information (signature 0xFEEF04BD, file and product versions, flags, ...)
// and the first entry of its translation table.

#include <cstdint>
#include <string>
#include <vector>

namespace update {

struct FixedFileInfo {
    std::uint32_t signature;
    std::uint32_t strucVersion;
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
    std::uint32_t productVersionMS;
    std::uint32_t productVersionLS;
    std::uint32_t fileFlagsMask;
    std::uint32_t fileFlags;
    std::uint32_t fileOS;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint32_t fileDateMS;
    std::uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52, "the fixed file information is 52 bytes");

class FileVersionInfo {
public:
    static constexpr std::uint32_t kSignature = 0xFEEF04BD;

    FileVersionInfo();

    // Reads the version resource of the file; true when it was read, its
    // signature is right and it has a translation table. On any failure the
    // object is reset.
    bool ReadVersion(const std::string& path);
    void Reset();

    bool IsValid() const { return m_valid; }
    const FixedFileInfo& Fixed() const { return m_fixed; }
    std::uint32_t TranslationCount() const { return m_translationCount; }
    // First translation entry: language in the low 16 bits, code page in the high.
    std::uint32_t Translation() const;

    int Major() const { return static_cast<int>(m_fixed.fileVersionMS >> 16); }
    int Minor() const { return static_cast<int>(m_fixed.fileVersionMS & 0xFFFF); }
    int Release() const { return static_cast<int>(m_fixed.fileVersionLS >> 16); }
    int Build() const { return static_cast<int>(m_fixed.fileVersionLS & 0xFFFF); }

private:
    FixedFileInfo m_fixed;
    std::vector<std::uint8_t> m_data;
    const std::uint8_t* m_translation = nullptr;
    std::uint32_t m_translationCount = 0;
    bool m_valid = false;
};

}  // namespace update
