/*
 * Helpers for tests of the jxd program. They run the program from the bin folder and hand back its
 * exit status, its standard output and its standard error in an Outcome; standard error goes
 * through a file in a scratch folder. Text helpers split that output into lines and tab-separated
 * fields and count substrings. A recursive-descent JsonReader turns one JSON text into a Json
 * tree, keeping the order of object members beside the name map. Further helpers build and write
 * sample protected documents under kKey, and list the DT_NEEDED libraries of a 64-bit ELF file by
 * walking its section headers.
 */
#include "JxdTestSupport.h"

#include "ChildProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <stdexcept>

namespace jxdtest {

std::vector<std::string> Outcome::Lines() const
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing newline ends the last line without adding an empty one. For "a\nb\n" the loop
    // yields "a" and "b", then stops when start reaches 4. An empty output gives no lines, while
    // "a\n\nb" keeps the empty middle line.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string JxdPath()
{
    return testsupport::BinFolder() + "/jxd";
}

Outcome RunJxd(const std::vector<std::string>& arguments)
{
    const testsupport::TempDir scratch;
    Outcome run;
    // RunProgram collects standard output straight into run.out, while standard error goes to a
    // file in the scratch folder; that file is read back on the next line, while scratch is still
    // in scope.
    run.status = testsupport::RunProgram(JxdPath(), arguments, &run.out, scratch.File("stderr"));
    run.err = testsupport::ReadFile(scratch.File("stderr"));
    return run;
}

Outcome RunJxdIn(const std::string& folder, const std::vector<std::string>& arguments)
{
    // sh -c takes the next argument as $0 and the rest as $@. The script therefore changes to
    // folder, then replaces the shell with jxd and its arguments. The quoting keeps spaces in the
    // folder or the arguments intact, and a failing cd keeps jxd from running at all.
    std::vector<std::string> shell{"-c", "cd \"$0\" && exec \"$@\"", folder, JxdPath()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    const testsupport::TempDir scratch;
    Outcome run;
    run.status = testsupport::RunProgram("/bin/sh", shell, &run.out, scratch.File("stderr"));
    run.err = testsupport::ReadFile(scratch.File("stderr"));
    return run;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Searching again from at + 1 rather than at + part.size() counts overlapping matches, so "aa"
    // occurs twice in "aaa". An empty part matches at every position and counts text.size() + 1.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each tab ends a field, so a line with n tabs gives n + 1 fields. "a\t\tb" gives "a", "" and
    // "b", and an empty line gives one empty field.
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Unlike std::map's own operator[], a missing name throws instead of inserting, so a test that
// reads an absent member fails at once.
const Json& Json::operator[](const std::string& name) const
{
    const auto found = members.find(name);
    if (found == members.end())
        throw std::runtime_error("no member " + name);
    return found->second;
}

namespace {

// Reads one JSON text by recursive descent, with m_at as the read position in m_text that each
// helper advances. Value dispatches on the first character and calls itself for nested members and
// items.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    Json Document()
    {
        Json value = Value();
        // Blanks after the single value are allowed; anything else fails, so a text holding two
        // values is rejected.
        Blanks();
        if (m_at != m_text.size())
            Fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        // The message carries the offset and the whole text, so a failing test shows where the
        // parse stopped.
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(m_at) + " in " + m_text);
    }
    void Blanks()
    {
        while (m_at < m_text.size() && std::strchr(" \t\r\n", m_text[m_at]))
            ++m_at;
    }
    bool Take(char c)
    {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c))
            Fail(std::string("expected ") + c);
    }
    // Word matches the literal at m_at without skipping blanks first, and a text cut short inside
    // the word does not match.
    bool Word(const char* word)
    {
        const std::size_t n = std::strlen(word);
        if (m_text.compare(m_at, n, word) != 0)
            return false;
        m_at += n;
        return true;
    }
    unsigned Hex4()
    {
        if (m_at + 4 > m_text.size())
            Fail("short \\u escape");
        // Four hex digits give a value in 0..0xFFFF; "00e9" gives 0xE9.
        const unsigned value = std::stoul(m_text.substr(m_at, 4), nullptr, 16);
        m_at += 4;
        return value;
    }
    static void AppendUtf8(std::string& out, unsigned code)
    {
        // Chooses one to four UTF-8 bytes by range. 0xE9 is below 0x800, so it becomes 0xC0 | 0x03
        // = 0xC3, then 0x80 | 0x29 = 0xA9.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    std::string String()
    {
        Expect('"');
        std::string out;
        while (true) {
            if (m_at >= m_text.size())
                Fail("unterminated string");
            // Bytes are read as unsigned, so a byte of 0x80 or above passes the control-character
            // check and is copied as it stands; raw UTF-8 in the text stays intact.
            const unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_at >= m_text.size())
                Fail("cut escape");
            const char e = m_text[m_at++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = Hex4();
                if (code >= 0xDC80 && code <= 0xDCFF) {
                    out += static_cast<char>(code - 0xDC00);  // a stray byte
                } else if (code >= 0xD800 && code <= 0xDBFF && Word("\\u")) {
                    const unsigned low = Hex4();
                    AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                } else {
                    AppendUtf8(out, code);
                }
                break;
            }
            default:
                Fail("unknown escape");
            }
        }
    }
    Json Value()
    {
        Blanks();
        Json value;
        if (m_at >= m_text.size())
            Fail("no value");
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            value.type = Json::Type::Object;
            if (Take('}'))
                return value;
            // Each name goes into order and its value into members. A repeated name fails before
            // it is recorded, so order never holds a name twice.
            do {
                Blanks();
                const std::string name = String();
                Expect(':');
                if (value.members.count(name))
                    Fail("member " + name + " twice");
                value.order.push_back(name);
                value.members[name] = Value();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++m_at;
            value.type = Json::Type::Array;
            // An empty array returns early on ']' (an empty object does the same on '}'), so
            // neither needs a first element.
            if (Take(']'))
                return value;
            do
                value.items.push_back(Value());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            value.type = Json::Type::String;
            value.text = String();
        } else if (Word("true") || Word("false")) {
            value.type = Json::Type::Bool;
            // Word has already moved past the literal, so the last two characters tell the two
            // apart: "ue" ends true, "se" ends false.
            value.flag = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
        } else if (Word("null")) {
            value.type = Json::Type::Null;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value.type = Json::Type::Number;
            // The first character is taken as already checked, then any run of digits, dots,
            // exponent letters and signs. The characters are kept as text for Json::Number to
            // convert with stoll.
            const std::size_t start = m_at++;
            while (m_at < m_text.size() && std::strchr("0123456789.eE+-", m_text[m_at]))
                ++m_at;
            value.text = m_text.substr(start, m_at - start);
        } else {
            Fail("unexpected character");
        }
        return value;
    }

    // A reference to the caller's text. ParseJson creates and uses the reader within one
    // expression, so the text outlives it.
    const std::string& m_text;
    std::size_t m_at = 0;
};

}  // namespace

Json ParseJson(const std::string& text)
{
    return JsonReader(text).Document();
}

kvqtest::TestDocument SampleDocument(const std::string& hash, const std::string& content, std::int32_t version)
{
    kvqtest::TestDocument document;
    document.formatVersion = version;
    document.key = kKey;
    document.hashText = hash;
    document.content = content;
    // kvq::kMinChunkSize is used as the chunk size so that even a fairly short content spans
    // several records.
    document.chunkSize = kvq::kMinChunkSize;
    std::strcpy(document.buildParams.viewText, "Seen by a reader");
    document.buildParams.printAllowed = 1;
    return document;
}

void WriteDocument(const std::string& path, const kvqtest::TestDocument& document)
{
    std::string error;
    // ASSERT_TRUE inside a void helper returns only from this helper. A caller that must stop
    // after a failed write has to check HasFatalFailure itself.
    ASSERT_TRUE(kvqtest::WriteTestDocument(path, document, &error)) << error;
}

std::vector<std::string> NeededLibraries(const std::string& path)
{
    const std::string file = testsupport::ReadFile(path);
    std::vector<std::string> needed;
    // The magic, a full header's worth of bytes and the 64-bit class are checked first, because
    // everything below is read as Elf64 structures.
    if (file.size() < sizeof(Elf64_Ehdr) || file.compare(0, 4, ELFMAG) != 0 || file[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is no 64-bit ELF file");
    Elf64_Ehdr header;
    // memcpy copies each structure out of the string's bytes instead of casting pointers into
    // them, so alignment does not matter.
    std::memcpy(&header, file.data(), sizeof header);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        // Section header i lies at e_shoff + i * e_shentsize.
        std::memcpy(&section, file.data() + header.e_shoff + i * header.e_shentsize, sizeof section);
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings;
        // A dynamic section's sh_link is the index of its string table. That table's header is
        // read the same way, and DT_NEEDED values are offsets into it.
        std::memcpy(&strings, file.data() + header.e_shoff + section.sh_link * header.e_shentsize, sizeof strings);
        for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + section.sh_offset + at, sizeof entry);
            // DT_NULL ends the dynamic array, which may come before sh_size is used up.
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                needed.emplace_back(file.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

}  // namespace jxdtest
