#include "platform/Ini.h"

#include "common/Text.h"
#include "platform/FileSystem.h"

#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace platform {
namespace {

// One lock for every INI write of the process: a read-modify-write of one file
// must not interleave with another thread's.
std::mutex& WriteLock()
{
    static std::mutex lock;
    return lock;
}

std::string_view Trim(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// A section header line: gives its name.
bool SectionName(std::string_view line, std::string_view& name)
{
    std::string_view t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// A key line: gives its key and raw value.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value)
{
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[')
        return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return !key.empty();
}

struct Located {
    bool sectionFound = false;
    std::size_t sectionLine = 0;  // header line
    std::size_t insertAfter = 0;  // last non-blank line of the section
    bool keyFound = false;
    std::size_t keyLine = 0;
    std::string_view value;
};

Located Locate(const std::vector<std::string>& lines, std::string_view section, std::string_view key)
{
    Located at;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (SectionName(lines[i], name)) {
            if (inSection)
                break;  // first matching section only
            if (common::EqualsNoCase(name, section)) {
                inSection = true;
                at.sectionFound = true;
                at.sectionLine = i;
                at.insertAfter = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!Trim(lines[i]).empty())
            at.insertAfter = i;
        std::string_view k;
        std::string_view v;
        if (!at.keyFound && KeyLine(lines[i], k, v) && common::EqualsNoCase(k, key)) {
            at.keyFound = true;
            at.keyLine = i;
            at.value = v;
        }
    }
    return at;
}

std::string WithoutLineBreaks(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    return out;
}

}  // namespace

IniFile::IniFile(std::string path, Access access) : m_path(std::move(path)), m_access(access) {}

bool IniFile::Load(std::vector<std::string>& lines) const
{
    if (m_held) {
        lines = *m_held;
        return true;
    }
    lines.clear();
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    // A UTF-8 byte-order mark at the start belongs to no key.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0)
        lines[0].erase(0, 3);
    return true;
}

bool IniFile::Store(const std::vector<std::string>& lines) const
{
    if (m_held && !m_writeThrough) {
        *m_held = lines;
        return true;
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    unsigned mode = 0644;
    struct stat st {};
    if (m_access == Access::OwnerOnly)
        mode = 0600;
    else if (::stat(m_path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // A settings file is rewritten once per key (a save writes some eighty
    // keys): the rename keeps every rewrite whole, and flushing each one to
    // the disk would make a save take a noticeable fraction of a second.
    if (!WriteFileAtomically(m_path, text, mode, Durability::Renamed))
        return false;
    if (m_held)
        *m_held = lines;
    return true;
}

const std::vector<std::string>* IniFile::LinesToRead(std::vector<std::string>& loaded) const
{
    if (m_held)
        return &*m_held;
    return Load(loaded) ? &loaded : nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    std::vector<std::string> loaded;
    std::string value(defaultValue);
    if (const std::vector<std::string>* lines = LinesToRead(loaded)) {
        const Located at = Locate(*lines, section, key);
        if (at.keyFound) {
            std::string_view v = at.value;
            if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
                v = v.substr(1, v.size() - 2);
            value.assign(v);
        }
    }
    if (value.size() > kMaxValueLength) {
        std::size_t cut = kMaxValueLength;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;  // never split a UTF-8 sequence
        value.resize(cut);
    }
    return value;
}

bool IniFile::ParseInteger(std::string_view text, std::int32_t& value)
{
    std::string_view t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (!t.empty() && t.front() == '$') {
        base = 16;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty())
        return false;
    std::uint64_t n = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (n > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16 && !negative) {
        // "$FFFFFFFF" is -1, as a 32-bit pattern.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        return true;
    }
    if (negative) {
        if (n > 0x80000000ull)
            return false;
        value = static_cast<std::int32_t>(-static_cast<std::int64_t>(n));
        return true;
    }
    if (n > 0x7FFFFFFFull)
        return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const
{
    std::vector<std::string> loaded;
    const std::vector<std::string>* lines = LinesToRead(loaded);
    if (!lines)
        return defaultValue;
    const Located at = Locate(*lines, section, key);
    if (!at.keyFound)
        return defaultValue;
    std::int32_t value = 0;
    return ParseInteger(at.value, value) ? value : defaultValue;
}

bool IniFile::KeyExists(std::string_view section, std::string_view key) const
{
    std::vector<std::string> loaded;
    const std::vector<std::string>* lines = LinesToRead(loaded);
    return lines && Locate(*lines, section, key).keyFound;
}

bool IniFile::SectionExists(std::string_view section) const
{
    std::vector<std::string> loaded;
    const std::vector<std::string>* lines = LinesToRead(loaded);
    return lines && Locate(*lines, section, {}).sectionFound;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    std::vector<std::string> loaded;
    const std::vector<std::string>* lines = LinesToRead(loaded);
    if (!lines)
        return names;
    bool inSection = false;
    for (const std::string& line : *lines) {
        std::string_view name;
        if (SectionName(line, name)) {
            if (inSection)
                break;
            inSection = common::EqualsNoCase(name, section);
            continue;
        }
        std::string_view k;
        std::string_view v;
        if (inSection && KeyLine(line, k, v))
            names.emplace_back(k);
    }
    return names;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    std::lock_guard<std::mutex> guard(WriteLock());
    std::vector<std::string> lines;
    Load(lines);
    const Located at = Locate(lines, section, key);
    std::string line = std::string(key) + "=" + WithoutLineBreaks(value);
    if (at.keyFound) {
        lines[at.keyLine] = std::move(line);
    } else if (at.sectionFound) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.insertAfter) + 1, std::move(line));
    } else {
        while (!lines.empty() && Trim(lines.back()).empty())
            lines.pop_back();
        if (!lines.empty())
            lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::move(line));
    }
    return Store(lines);
}

IniFile::Batch::Batch(IniFile& file) : m_file(file)
{
    std::vector<std::string> lines;
    m_file.Load(lines);
    m_file.m_held = std::move(lines);
}

IniFile::Batch::~Batch()
{
    Commit();
    m_file.m_held.reset();
}

bool IniFile::Batch::Commit()
{
    if (!m_file.m_held)
        return true;
    std::vector<std::string> lines = std::move(*m_file.m_held);
    m_file.m_held.reset();
    std::lock_guard<std::mutex> guard(WriteLock());
    const bool written = m_file.Store(lines);
    m_file.m_held = std::move(lines);
    return written;
}

IniFile::Snapshot::Snapshot(const IniFile& file) : m_file(file)
{
    std::vector<std::string> lines;
    m_file.Load(lines);
    m_file.m_held = std::move(lines);
    m_file.m_writeThrough = true;
}

IniFile::Snapshot::~Snapshot()
{
    m_file.m_held.reset();
    m_file.m_writeThrough = false;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    std::lock_guard<std::mutex> guard(WriteLock());
    std::vector<std::string> lines;
    if (!Load(lines))
        return true;
    const Located at = Locate(lines, section, key);
    if (!at.keyFound)
        return true;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at.keyLine));
    return Store(lines);
}

}  // namespace platform
