#pragma once
// Initialization files ("INI") read and written key by key, with the
// semantics the program's settings rely on:
//  - every write reaches the file at once; keys not written keep their values;
//  - a new key goes to the end of its section, a new section to the end of the
//    file; section and key names match without regard to letter case;
//  - values are trimmed of surrounding blanks, and one pair of surrounding
//    quotes is removed when reading; a value that would change so is written
//    in double quotes, so every value reads back as written;
//  - integers accept decimal and "0x"/"$" hexadecimal; other text is no number;
//  - a write replaces the file through a temporary file and a rename, so a
//    crash half-way leaves the old file or the new one, never a mix.
//  - a file keeps its own form when rewritten: UTF-16 (with its byte-order
//    mark, as Windows' Notepad saves "Unicode") stays UTF-16, a UTF-8
//    byte-order mark stays, CR LF line ends stay CR LF; 8-bit values are
//    given as the file holds them (callers that hold text read values that
//    are not UTF-8 as Windows-1252, see platform/Utf.h);
//  - a file that is there but cannot be read (no permission, a folder, a
//    read error, no text) is never replaced: every write fails and leaves it
//    as it is, with LastError() saying why.
// Files created with Access::OwnerOnly are readable by their owner only
// (they hold passwords); such files are kept at that mode on every rewrite.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
public:
    enum class Access { Shared, OwnerOnly };

    // Longest value ReadString gives back, in bytes (a 2048-byte buffer).
    static constexpr std::size_t kMaxValueLength = 2047;

    explicit IniFile(std::string path, Access access = Access::Shared);

    const std::string& Path() const { return m_path; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // Whole-text integer, read from the text ReadString gives: optional
    // sign, then decimal digits, "0x" or "$" followed by hexadecimal digits.
    // Anything else, or a value outside the 32-bit range, gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    bool KeyExists(std::string_view section, std::string_view key) const;
    bool SectionExists(std::string_view section) const;
    std::vector<std::string> KeyNames(std::string_view section) const;

    // Writes one key. Line breaks cannot be stored in a value and are dropped.
    // Returns false when the file could not be written (the old file is kept).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    bool DeleteKey(std::string_view section, std::string_view key);

    // False, with the reason in `error`, when the file is there but cannot be
    // read; a missing file is readable (it has no keys).
    bool Readable(std::string* error = nullptr) const;
    // Why the last write through this object failed.
    const std::string& LastError() const { return m_lastError; }

    // Parses an integer the way ReadInteger does; false for no number.
    static bool ParseInteger(std::string_view text, std::int32_t& value);

    // Holds the writes made through one IniFile object in memory while it
    // lives and writes the file once at its end (a save of many keys); reads
    // through that object see the held writes.
    class Batch {
    public:
        explicit Batch(IniFile& file);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Writes the file now; false when it could not be written.
        bool Commit();

    private:
        IniFile& m_file;
    };

    // Reads the file once and answers the reads made through one IniFile
    // object from that copy while it lives (a load of many keys). Writes
    // through the object still reach the file at once, and the copy.
    class Snapshot {
    public:
        explicit Snapshot(const IniFile& file);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        const IniFile& m_file;
    };

private:
    // A value as read: one pair of surrounding quotes removed (when
    // `unquote`), cut to kMaxValueLength bytes.
    static std::string ValueText(std::string_view raw, bool unquote = true);
    enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };
    // Gives the file's lines; false when there are none (no file, or a file
    // that could not be read: m_loadError then says why).
    bool Load(std::vector<std::string>& lines) const;
    // The lines a read looks at: the held ones, else the file's, loaded into
    // `loaded`; null when there is no file.
    const std::vector<std::string>* LinesToRead(std::vector<std::string>& loaded) const;
    bool Store(const std::vector<std::string>& lines) const;

    std::string m_path;
    Access m_access;
    // The file's lines while a Batch holds the writes or a Snapshot the reads.
    mutable std::optional<std::vector<std::string>> m_held;
    // A Snapshot's writes also go to the file.
    mutable bool m_writeThrough = false;
    // The form of the file as last read, kept when it is written.
    mutable Encoding m_encoding = Encoding::Utf8;
    mutable bool m_crlf = false;
    // Set when the last reading of the file failed; writes are then refused.
    mutable std::string m_loadError;
    mutable std::string m_lastError;
};

}  // namespace platform
