/*
 * ReadVersionResource checks the ELF identification. FindSection then walks the section headers of
 * the 32- or 64-bit layout, finds the version section by name through the section name table and
 * copies its bytes into the block. QueryVersionValue walks that block with ParseNode: from the
 * root it follows one child for each backslash-separated part and hands back a pointer to the
 * value bytes of the node it ends on.
 */
#include "platform/VersionResource.h"

#include "common/Text.h"
#include "platform/Utf.h"

#include <cstring>
#include <elf.h>
#include <fstream>

namespace platform {
namespace {

constexpr const char* kSectionName = ".jxdversion";
constexpr std::uint64_t kMaxBlockSize = 64 * 1024;

template <typename T>
bool ReadAt(std::ifstream& in, std::uint64_t offset, T& out)
{
    // A read past the end of the file leaves the stream failed, so the call returns false.
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(&out), sizeof(T));
    return static_cast<bool>(in);
}

template <typename Ehdr, typename Shdr>
bool FindSection(std::ifstream& in, std::uint64_t fileSize, std::vector<std::uint8_t>& block)
{
    Ehdr eh {};
    // Entries of a different size from the struct would be misread, so such files are refused.
    if (!ReadAt(in, 0, eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return false;
    // Dividing avoids overflow: with 4096 bytes and e_shoff 4000, (4096 - 4000) / 64 allows at
    // most one 64-bit section header.
    if (eh.e_shoff >= fileSize || eh.e_shnum > (fileSize - eh.e_shoff) / sizeof(Shdr))
        return false;
    Shdr names {};
    if (!ReadAt(in, eh.e_shoff + static_cast<std::uint64_t>(eh.e_shstrndx) * sizeof(Shdr), names))
        return false;
    if (names.sh_offset >= fileSize || names.sh_size > fileSize - names.sh_offset)
        return false;
    // The comparison includes the terminating NUL, so a longer name such as ".jxdversion2" does
    // not match; the 12 bytes fit in name[32].
    const std::size_t wanted = std::strlen(kSectionName) + 1;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh {};
        if (!ReadAt(in, eh.e_shoff + static_cast<std::uint64_t>(i) * sizeof(Shdr), sh))
            return false;
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < wanted)
            continue;
        char name[32] = {};
        in.seekg(static_cast<std::streamoff>(names.sh_offset + sh.sh_name));
        in.read(name, static_cast<std::streamsize>(wanted));
        if (!in || std::memcmp(name, kSectionName, wanted) != 0)
            continue;
        // SHT_NOBITS sections take no bytes in the file, and blocks over 64 KiB are refused.
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxBlockSize)
            return false;
        if (sh.sh_offset >= fileSize || sh.sh_size > fileSize - sh.sh_offset)
            return false;
        block.resize(static_cast<std::size_t>(sh.sh_size));
        in.seekg(static_cast<std::streamoff>(sh.sh_offset));
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        return static_cast<bool>(in);
    }
    return false;
}

std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::size_t Align4(std::size_t n)
{
    return (n + 3) & ~static_cast<std::size_t>(3);
}

struct Node {
    std::size_t offset = 0;  // in the block
    std::size_t length = 0;  // whole node
    std::size_t valueOffset = 0;
    std::size_t valueLength = 0;  // bytes
    std::size_t childrenOffset = 0;
    std::u16string key;
};

bool ParseNode(const std::vector<std::uint8_t>& block, std::size_t offset, std::size_t limit, Node& node)
{
    if (offset + 6 > limit)
        return false;
    node.offset = offset;
    // The header is three little-endian 16-bit words: node length, value length and type.
    node.length = U16(&block[offset]);
    std::size_t valueLength = U16(&block[offset + 2]);
    const std::uint16_t type = U16(&block[offset + 4]);
    if (node.length < 6 || offset + node.length > limit)
        return false;
    const std::size_t end = offset + node.length;
    std::size_t p = offset + 6;
    node.key.clear();
    while (true) {
        if (p + 2 > end)
            return false;
        const std::uint16_t c = U16(&block[p]);
        p += 2;
        if (c == 0)
            break;
        node.key.push_back(static_cast<char16_t>(c));
    }
    // Alignment is counted from the node's start. For the root at 0, "VS_VERSION_INFO" and its NUL
    // end the key at 6 + 32 = 38, so the value begins at 40; its 52 bytes end at 92, where the
    // children begin.
    p = Align4(p - offset) + offset;
    if (type == 1)
        valueLength *= 2;  // text values count characters
    if (p + valueLength > end)
        return false;
    node.valueOffset = p;
    node.valueLength = valueLength;
    // childrenOffset may equal the node's end, and then the node has no children.
    node.childrenOffset = offset + Align4(p + valueLength - offset);
    return true;
}

}  // namespace

bool ReadVersionResource(const std::string& path, std::vector<std::uint8_t>& block)
{
    block.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A file shorter than the ELF identification cannot be an ELF file.
    if (size < static_cast<std::streamoff>(EI_NIDENT))
        return false;
    unsigned char ident[EI_NIDENT] = {};
    in.seekg(0);
    in.read(reinterpret_cast<char*>(ident), EI_NIDENT);
    // U16 reads little-endian, and only little-endian files are accepted.
    if (!in || std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
        return false;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
    bool ok = false;
    if (ident[EI_CLASS] == ELFCLASS64)
        ok = FindSection<Elf64_Ehdr, Elf64_Shdr>(in, fileSize, block);
    else if (ident[EI_CLASS] == ELFCLASS32)
        ok = FindSection<Elf32_Ehdr, Elf32_Shdr>(in, fileSize, block);
    if (!ok)
        block.clear();
    return ok;
}

bool QueryVersionValue(const std::vector<std::uint8_t>& block, std::string_view subBlock,
                       const std::uint8_t*& value, std::uint32_t& length)
{
    value = nullptr;
    length = 0;
    Node node;
    if (!ParseNode(block, 0, block.size(), node))
        return false;
    std::string_view rest = subBlock;
    // Leading backslashes are dropped, so a lone backslash leaves nothing to walk and the root's
    // value, the fixed file information, is returned.
    while (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    while (!rest.empty()) {
        const std::size_t sep = rest.find('\\');
        const std::u16string part = Utf8ToUtf16(rest.substr(0, sep));
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        const std::size_t end = node.offset + node.length;
        std::size_t child = node.childrenOffset;
        bool found = false;
        // Siblings are searched only up to the parent's end, and a sibling that does not parse
        // ends the whole lookup with false.
        while (child < end) {
            Node candidate;
            if (!ParseNode(block, child, end, candidate))
                return false;
            if (common::EqualsNoCase(candidate.key, part)) {
                node = candidate;
                found = true;
                break;
            }
            // The next sibling starts at this one's length rounded up to a multiple of 4.
            child += Align4(candidate.length);
        }
        if (!found)
            return false;
    }
    value = block.data() + node.valueOffset;
    length = static_cast<std::uint32_t>(node.valueLength);
    return true;
}

}  // namespace platform
