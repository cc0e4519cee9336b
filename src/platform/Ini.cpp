/*
 * Reads and edits INI-style settings files as lists of lines, and rewrites them in the encoding
 * they were read in (UTF-8, UTF-8 with a BOM, or UTF-16 of either byte order) with the same
 * line-end style. Each read loads the lines; Locate then finds the first section whose name
 * matches without regard to case, and the first matching key inside it. Each write loads the file
 * again, changes one line and stores the whole file through an atomic rename, while holding one
 * process-wide mutex. A Batch keeps the lines in m_held, so its writes stay in memory until
 * Commit, while a Snapshot keeps them for reading and sets m_writeThrough, so writes still reach
 * the disk. After a load error, Store refuses to write, so a file that could not be read is never
 * overwritten.
 */
#include "platform/Ini.h"

#include "common/Text.h"
#include "platform/FileSystem.h"

#include "platform/Utf.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// One lock for every INI write of the process: a read-modify-write of one file
// must not interleave with another thread's.
std::mutex& WriteLock()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static std::mutex lock;
    return lock;
}

std::string_view Trim(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    // The end also drops '\r', so a line from a CRLF file that still carries its CR loses it; the
    // front strips only spaces and tabs.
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
    // Text after the first ']' is ignored, and the name is trimmed: "[ Main ] x" names "Main".
    name = Trim(t.substr(1, close - 1));
    return true;
}

// A key line: gives its key and raw value.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value)
{
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[')
        return false;
    // The value is everything after the first '=': "a=b=c" gives key "a" and value "b=c", and "=x"
    // is rejected below for its empty key.
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return !key.empty();
}

// Where Locate found the section and the key. insertAfter lets a new key go after the section's
// last non-blank line, so blank lines that separate it from the next section stay below the new
// key.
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
            // The first header after the matching section ends the search, so a second section of
            // the same name further down is never read or written.
            if (inSection)
                break;  // first matching section only
            if (common::EqualsNoCase(name, section)) {
                inSection = true;
                at.sectionFound = true;
                at.sectionLine = i;
                // insertAfter starts at the header, so a key added to an empty section goes
                // directly below it.
                at.insertAfter = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines do not move insertAfter, but comment lines do.
        if (!Trim(lines[i]).empty())
            at.insertAfter = i;
        std::string_view k;
        std::string_view v;
        // Only the first matching key counts; later duplicates are ignored.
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

// The text a value is stored as: without line breaks, and in double quotes
// when reading would otherwise change it (blanks at either end, or a pair of
// surrounding quotes of its own), since reading trims and removes one pair.
std::string StoredValue(std::string_view value)
{
    std::string text = WithoutLineBreaks(value);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool blankEnds = !text.empty() && (blank(text.front()) || blank(text.back()));
    const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
    // For example, " a" is stored as "\" a\"" and 'x' in its own single quotes is stored inside
    // double quotes, so reading, which trims and removes one pair of quotes, gives back exactly
    // what was written.
    return blankEnds || quoted ? "\"" + text + "\"" : text;
}

}  // namespace

IniFile::IniFile(std::string path, Access access) : m_path(std::move(path)), m_access(access) {}

namespace {

// Reads a whole file; false with the reason when it is there but cannot be
// read. `missing` tells a file that is not there.
bool ReadFileBytes(const std::string& path, std::string& data, bool& missing, std::string& error)
{
    missing = false;
    data.clear();
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The fstat check below then rejects
    // anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A path that is absent, or one that runs through something that is not a folder, counts
        // as missing. Load treats that as an empty file with no error.
        missing = errno == ENOENT || errno == ENOTDIR;
        error = ErrorText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : "it is not a regular file";
        ::close(fd);
        return false;
    }
    // The loop reads 64 KiB at a time until read gives 0, retrying reads interrupted by a signal.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = ErrorText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    // i + 1 < size never reads past the end; Load rejects odd byte counts before calling this.
    // Little-endian bytes 41 00 give the unit 0x0041.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        wide.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return Utf16ToUtf8(wide);
}

std::string EncodeUtf16(std::string_view text, bool bigEndian)
{
    const std::u16string wide = Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(2 + wide.size() * 2);
    // The BOM goes first, so a later Load recognises the same byte order.
    bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : wide) {
        const char high = static_cast<char>(c >> 8);
        const char low = static_cast<char>(c & 0xFF);
        // Big-endian writes the high byte first: 0x0041 becomes 00 41, and little-endian gives 41
        // 00.
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

}  // namespace

bool IniFile::Load(std::vector<std::string>& lines) const
{
    // While lines are held by a Batch or Snapshot, reads come from memory, and the encoding and
    // line-end style kept are those of the load that filled them.
    if (m_held) {
        lines = *m_held;
        return true;
    }
    lines.clear();
    m_loadError.clear();
    m_encoding = Encoding::Utf8;
    // Reset before reading, so a missing file that is later written is created as plain UTF-8 with
    // LF line ends.
    m_crlf = false;
    std::string bytes;
    bool missing = false;
    std::string error;
    if (!ReadFileBytes(m_path, bytes, missing, error)) {
        // A missing file leaves m_loadError empty: Load gives false, so readers fall back to their
        // defaults, and writers are still allowed to create the file.
        if (!missing)
            m_loadError = "The file " + m_path + " cannot be read: " + error + ".";
        return false;
    }
    std::string text;
    // rfind(prefix, 0) == 0 is a starts-with test; the BOM's first byte decides the byte order.
    if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) {
        const bool bigEndian = bytes[0] == '\xFE';
        // The byte count includes the two BOM bytes, so any odd total means the last 16-bit unit
        // is incomplete.
        if (bytes.size() % 2 != 0) {
            m_loadError = "The file " + m_path + " cannot be read: its UTF-16 text is cut short.";
            return false;
        }
        m_encoding = bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
        text = DecodeUtf16(std::string_view(bytes).substr(2), bigEndian);
    } else {
        // A NUL byte outside UTF-16 is taken as binary data. Because m_loadError is set, later
        // writes are refused too.
        if (bytes.find('\0') != std::string::npos) {
            m_loadError = "The file " + m_path + " cannot be read: it is not a text file.";
            return false;
        }
        if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
            m_encoding = Encoding::Utf8Bom;
            bytes.erase(0, 3);
        }
        text = std::move(bytes);
    }
    const std::size_t firstBreak = text.find('\n');
    // The line-end style comes from the first line alone: "a\r\nb\n" makes every line end in CRLF
    // when the file is rewritten.
    m_crlf = firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    std::size_t start = 0;
    // A final '\n' adds no empty last line: "a\nb\n" gives {"a", "b"}, and an empty file gives no
    // lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Each line drops its own CR, whatever the first line's style, so lines from files with
        // mixed line ends compare alike.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool IniFile::Readable(std::string* error) const
{
    if (!m_held) {
        std::vector<std::string> lines;
        // Load's result is not needed: only m_loadError decides, and a missing file leaves it
        // empty, so a missing file counts as readable.
        Load(lines);
    }
    if (m_loadError.empty())
        return true;
    if (error)
        *error = m_loadError;
    return false;
}

bool IniFile::Store(const std::vector<std::string>& lines) const
{
    if (!m_loadError.empty()) {
        // Whatever the file holds would be lost.
        m_lastError = m_loadError + " Nothing was written to it.";
        return false;
    }
    // A Batch changes only its held lines. A Snapshot goes on to write to the disk and then
    // refreshes its held copy.
    if (m_held && !m_writeThrough) {
        *m_held = lines;
        return true;
    }
    std::string text;
    const char* lineEnd = m_crlf ? "\r\n" : "\n";
    for (const std::string& line : lines) {
        text += line;
        // A line of a file with mixed line ends may itself end in a CR,
        // which a bare LF after it would make part of the line end.
        text += !m_crlf && !line.empty() && line.back() == '\r' ? "\r\n" : lineEnd;
    }
    if (m_encoding == Encoding::Utf16Le || m_encoding == Encoding::Utf16Be)
        text = EncodeUtf16(text, m_encoding == Encoding::Utf16Be);
    else if (m_encoding == Encoding::Utf8Bom)
        text.insert(0, "\xEF\xBB\xBF");
    unsigned mode = 0644;
    struct stat st {};
    if (m_access == Access::OwnerOnly)
        mode = 0600;
    else if (::stat(m_path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // A settings file is rewritten once per key (a save writes some eighty
    // keys): the rename keeps every rewrite whole, and flushing each one to
    // the disk would make a save take a noticeable fraction of a second.
    if (!WriteFileAtomically(m_path, text, mode, Durability::Renamed)) {
        m_lastError = "The file " + m_path + " could not be written: " + ErrorText(errno) + ".";
        return false;
    }
    if (m_held)
        *m_held = lines;
    return true;
}

const std::vector<std::string>* IniFile::LinesToRead(std::vector<std::string>& loaded) const
{
    if (m_held)
        return &*m_held;
    // Null when the file is missing or unreadable, and every reader then answers with its default.
    return Load(loaded) ? &loaded : nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    std::vector<std::string> loaded;
    if (const std::vector<std::string>* lines = LinesToRead(loaded)) {
        const Located at = Locate(*lines, section, key);
        if (at.keyFound)
            return ValueText(at.value);
    }
    // The default is not unquoted but is still cut to kMaxValueLength like a stored value.
    return ValueText(defaultValue, false);
}

std::string IniFile::ValueText(std::string_view raw, bool unquote)
{
    std::string_view v = raw;
    // One pair of matching quotes is removed: "\"a b\"" gives a b, while a value opening with '"'
    // and closing with '\'' is kept whole.
    if (unquote && v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    std::string value(v);
    if (value.size() > kMaxValueLength) {
        std::size_t cut = kMaxValueLength;
        // A byte of the form 10xxxxxx continues a UTF-8 sequence. For "é" (C3 A9), a limit falling
        // on A9 moves the cut back to C3, so both bytes are dropped.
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
        // Checked after every digit, so n stops growing past 32 bits and cannot overflow its 64
        // bits.
        if (n > 0xFFFFFFFFull)
            return false;
    }
    // Unsigned hex uses the whole 32-bit range by wrapping: "$80000000" gives -2147483648.
    if (base == 16 && !negative) {
        // "$FFFFFFFF" is -1, as a 32-bit pattern.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
        return true;
    }
    if (negative) {
        // 0x80000000 is allowed here, so "-2147483648" fits.
        if (n > 0x80000000ull)
            return false;
        value = static_cast<std::int32_t>(-static_cast<std::int64_t>(n));
        return true;
    }
    // "2147483648" has no positive 32-bit value, so the caller's default is used.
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
    // The number is read from the text ReadString gives.
    std::int32_t value = 0;
    // Quotes are removed first, so "\"42\"" reads as 42; text that is not a number gives the
    // default, not 0.
    return ParseInteger(ValueText(at.value), value) ? value : defaultValue;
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
    // KeyLine never accepts an empty key, so the empty key never matches and only sectionFound is
    // used.
    return lines && Locate(*lines, section, {}).sectionFound;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    std::vector<std::string> loaded;
    const std::vector<std::string>* lines = LinesToRead(loaded);
    if (!lines)
        return names;
    // Names come in file order from the first matching section only, duplicates included; keys
    // before any header never count.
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
    // The lock spans load, edit and store, so two threads writing different keys cannot both start
    // from the old file and lose one another's change.
    std::lock_guard<std::mutex> guard(WriteLock());
    std::vector<std::string> lines;
    // Load's result is not checked: a missing file starts from no lines, and an unreadable one has
    // set m_loadError, which makes Store refuse.
    Load(lines);
    const Located at = Locate(lines, section, key);
    std::string line = std::string(key) + "=" + StoredValue(value);
    if (at.keyFound) {
        lines[at.keyLine] = std::move(line);
    } else if (at.sectionFound) {
        // Goes directly after the section's last non-blank line.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.insertAfter) + 1, std::move(line));
    } else {
        // Straight after the last line, as Windows adds a section.
        while (!lines.empty() && Trim(lines.back()).empty())
            lines.pop_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::move(line));
    }
    return Store(lines);
}

// Loads once and holds the lines. Later Loads then return the held copy, and Stores update it
// without touching the disk.
IniFile::Batch::Batch(IniFile& file) : m_file(file)
{
    std::vector<std::string> lines;
    m_file.Load(lines);
    m_file.m_held = std::move(lines);
}

IniFile::Batch::~Batch()
{
    // Commit's result is lost here; call Commit directly to learn whether the write succeeded.
    Commit();
    m_file.m_held.reset();
}

bool IniFile::Batch::Commit()
{
    if (!m_file.m_held)
        return true;
    // The held lines are taken out so that Store reaches the disk, and are put back afterwards so
    // the batch keeps serving reads and a later Commit writes them again.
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
    // With write-through, writes made during the snapshot reach the disk and also refresh the held
    // copy.
    m_file.m_writeThrough = true;
}

IniFile::Snapshot::~Snapshot()
{
    // Afterwards every read loads the file from the disk again.
    m_file.m_held.reset();
    m_file.m_writeThrough = false;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    // std::to_string gives decimal, so -1 is stored as "-1", never in hex.
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    std::lock_guard<std::mutex> guard(WriteLock());
    std::vector<std::string> lines;
    // A missing file has no key to delete, so that is success; an unreadable one is reported and
    // left untouched.
    if (!Load(lines)) {
        if (m_loadError.empty())
            return true;
        m_lastError = m_loadError + " Nothing was written to it.";
        return false;
    }
    const Located at = Locate(lines, section, key);
    if (!at.keyFound)
        return true;
    // Only the key's line goes; the section header stays even when the section is left empty.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at.keyLine));
    return Store(lines);
}

}  // namespace platform
