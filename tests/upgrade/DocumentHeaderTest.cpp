/*
 * Checks the document header readers and the id writer against files built byte by byte. Each file
 * holds a little-endian name length, the name, a five-byte marker, a version, a plain-text length,
 * the plain text and a sealed tail. Table cases reuse one temp file, which is overwritten for each
 * case. ReadFormatName and ReadFormatVersion share one descriptor, with a rewind between the two
 * calls, while SetDocumentId and ReadDocumentId take a path. Message boxes raised by the code
 * under test land in the fixture's script, so their text and style can be checked.
 */
#include "core/upgrade/DocumentHeader.h"

#include "TestSupport.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace upgrade;

namespace {

const std::string kMarker("\x34\x68\x09\x28\x12", 5);
const std::string kBlankSummary = "Document ID:              ;Publisher: ;Print: no;";
// The explicit length keeps the leading NUL from ending the literal; these bytes must come back
// unchanged after every header edit.
const std::string kSealed = std::string("\x00\x01\x02\xFF sealed document body", 25);

// Least significant byte first, each cast keeping the low 8 bits: 14 gives 0E 00 00 00.
std::string U32(std::uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The plain header as the builder writes it, followed by the sealed part.
std::string Document(const std::string& plainText, std::int32_t version = 14, const std::string& name = "KVQ",
                     const std::string& marker = kMarker)
{
    // With the default name the version field starts at 4 + 3 + 5 = 12 and the plain text at 20.
    return U32(static_cast<std::uint32_t>(name.size())) + name + marker + U32(static_cast<std::uint32_t>(version)) +
           U32(static_cast<std::uint32_t>(plainText.size())) + plainText + kSealed;
}

class Header : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir.File(name);
        testsupport::WriteFile(path, bytes);
        return path;
    }

    testsupport::TempDir m_dir;
    platform::ScriptedMessageBoxes m_boxes;
    // m_scope is built from m_boxes, and members are initialised in declaration order, so it must
    // stay declared after m_boxes.
    platform::ScopedMessageBoxes m_scope{m_boxes};
};

}  // namespace

TEST_F(Header, ReadFormatNameAndVersion)
{
    // The cases show ReadFormatName accepting any name before the marker, while ReadFormatVersion
    // also needs the name KVQ and four whole version bytes.
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
        std::string name;
        std::optional<std::int32_t> version;  // none: no protected document
    } cases[] = {
        {"a protected document", Document(kBlankSummary), true, "KVQ", 14},
        {"version 4", Document(kBlankSummary, 4), true, "KVQ", 4},
        {"a negative version", Document(kBlankSummary, -3), true, "KVQ", -3},
        {"version cut short", U32(3) + "KVQ" + kMarker + "\x0E", true, "KVQ", std::nullopt},
        {"another name, marker in place", Document("x", 14, "ABCD"), true, "ABCD", std::nullopt},
        {"an empty name", Document("x", 14, ""), true, "", std::nullopt},
        {"KVQ and a wrong marker", Document("x", 14, "KVQ", "\x34\x68\x09\x28\x13"), false, "", std::nullopt},
        {"empty file", "", false, "", std::nullopt},
        {"three bytes", "\x03\x00\x00", false, "", std::nullopt},
        {"length and name, no marker", U32(3) + "KVQ", false, "", std::nullopt},
        {"length past the end", U32(0xFFFFFFF0u) + "KVQ" + kMarker, false, "", std::nullopt},
        {"length of a huge name", U32(70000) + std::string(70000, 'K') + kMarker, false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string path = Write("doc.jxd", c.bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string name = "unchanged";
        EXPECT_EQ(ReadFormatName(fd, name), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.what;
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(4 + c.name.size() + 5)) << c.what;  // past the marker
        }
        // Rewind so that ReadFormatVersion starts at 0, whatever ReadFormatName consumed.
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        std::int32_t version = 0;
        EXPECT_EQ(ReadFormatVersion(fd, version), c.version.has_value()) << c.what;
        if (c.version) {
            EXPECT_EQ(version, *c.version) << c.what;
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 16) << c.what;  // past the version
        }
        ::close(fd);
    }
}

TEST_F(Header, SetDocumentIdPlacesTheIdInThePlainText)
{
    // at is the expected position. The long headers all expect 13. Once 13 + 10 would pass the
    // plain-text length H, the id is expected at H − 10, clamped to 0. H = 23 still gives 13, H =
    // 20 gives 10, and H = 8 gives −2, so 0.
    const struct {
        const char* what;
        std::string plainText;
        std::string id;
        std::size_t at;  // where the id lands in the plain text
    } cases[] = {
        {"the builder's blank field", kBlankSummary, "4711", 13},
        {"thirteen digits fill the field", kBlankSummary, "1234567890123", 13},
        {"H = 30", std::string(30, '.'), "12345", 13},
        {"H = 24: offset + 10 below H", std::string(24, '.'), "12345", 13},
        {"H = 23: offset + 10 reaches H", std::string(23, '.'), "12345", 13},
        {"H = 20", std::string(20, '.'), "12345", 10},
        {"H = 8: counted back past the start", std::string(8, '.'), "12345", 0},
    };
    for (const auto& c : cases) {
        const std::string path = Write("doc.jxd", Document(c.plainText));
        m_boxes.Clear();
        EXPECT_TRUE(SetDocumentId(path, c.id, kDocumentIdOffset)) << c.what << ": " << m_boxes.LastText();
        std::string expected = c.plainText;
        // The id overwrites characters in place, so the length field is unchanged and the whole
        // file can be compared with a freshly built document.
        expected.replace(c.at, c.id.size(), c.id);
        EXPECT_EQ(testsupport::ReadFile(path), Document(expected)) << c.what;
        EXPECT_EQ(m_boxes.Count(), 0u);
    }
    const std::string path = Write("doc.jxd", Document(kBlankSummary));
    ASSERT_TRUE(SetDocumentId(path, "4711", kDocumentIdOffset));
    // The blank field spans 13 to 25, so 4711 fills 13 to 16 and nine spaces remain before the
    // semicolon.
    EXPECT_NE(testsupport::ReadFile(path).find("Document ID: 4711         ;Publisher"), std::string::npos);
}

TEST_F(Header, SetDocumentIdFailuresLeaveTheDocumentAlone)
{
    // Each failure must leave the file exactly as written and raise exactly one warning box.
    // Versions 9 and −3 fail the version check. Versions 12 and 14 pass it and then fail on the
    // plain-text header. In the last case a 13-digit id placed at 20 − 10 = 10 would end at 23,
    // past the 20-byte header.
    const struct {
        const char* what;
        std::string bytes;
        std::string id;
        std::string message;
    } cases[] = {
        {"wrong marker", Document(kBlankSummary, 14, "KVQ", "\x34\x68\x09\x28\x00"), "1", "Invalid Document"},
        {"another format", Document(kBlankSummary, 14, "PDF"), "1", "Invalid Document"},
        {"no version", U32(3) + "KVQ" + kMarker + "\x0E", "1", "Invalid Document"},
        {"version 9", Document(kBlankSummary, 9), "1", "Invalid Document Version (9)"},
        {"negative version", Document(kBlankSummary, -3), "1", "Invalid Document Version (-3)"},
        {"header of 7 bytes", Document("Doc ID;", 12), "1", "Invalid data expected in plain text header. (docver12)"},
        {"no header length", U32(3) + "KVQ" + kMarker + U32(14) + "\x20", "1",
         "Invalid data expected in plain text header. (docver14)"},
        {"header longer than the file", U32(3) + "KVQ" + kMarker + U32(14) + U32(5000) + kBlankSummary, "1",
         "Invalid data expected in plain text header. (docver14)"},
        {"id that would run into the sealed part", Document(std::string(20, '.')), "1234567890123",
         "The document id 1234567890123 does not fit in the plain text header."},
    };
    for (const auto& c : cases) {
        const std::string path = Write("doc.jxd", c.bytes);
        m_boxes.Clear();
        EXPECT_FALSE(SetDocumentId(path, c.id, kDocumentIdOffset)) << c.what;
        EXPECT_EQ(testsupport::ReadFile(path), c.bytes) << c.what;
        const auto shown = m_boxes.Shown();
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_EQ(shown[0].text, c.message) << c.what;
        EXPECT_EQ(shown[0].caption, "Error setting document id");
        EXPECT_EQ(shown[0].icon, platform::MsgIcon::Warning);
        EXPECT_TRUE(shown[0].topmost);
    }
}

TEST_F(Header, SetDocumentIdOnPathsThatAreNoDocument)
{
    // A missing document is reported as invalid and not created.
    const std::string missing = m_dir.File("missing.jxd");
    EXPECT_FALSE(SetDocumentId(missing, "42", kDocumentIdOffset));
    EXPECT_EQ(m_boxes.LastText(), "Invalid Document");
    EXPECT_FALSE(testsupport::Exists(missing));

    // A directory gets past the existence check and fails when opened, and its message ends with
    // the path and an error number. The count of 2 shows that each failing call raised exactly one
    // box.
    EXPECT_FALSE(SetDocumentId(m_dir.Path(), "42", kDocumentIdOffset));
    EXPECT_EQ(m_boxes.LastText(), "Error opening published document: " + m_dir.Path() + "\nError: 21");
    EXPECT_EQ(m_boxes.Count(), 2u);
}

// The id read back is the one written; a blank field, a file that is no
// document and a missing file give 0.
TEST_F(Header, ReadDocumentIdGivesBackTheIdWritten)
{
    const std::string blank = Write("blank.jxd", Document(kBlankSummary));
    EXPECT_EQ(ReadDocumentId(blank), 0);
    const std::string numbered = Write("numbered.jxd", Document(kBlankSummary));
    ASSERT_TRUE(SetDocumentId(numbered, "4711", kDocumentIdOffset));
    EXPECT_EQ(ReadDocumentId(numbered), 4711);
    // This file carries a Document ID item but no document header. Like the document named PDF, it
    // gives 0.
    EXPECT_EQ(ReadDocumentId(Write("movie.swf", "FWS\x0A Document ID: 17 ;")), 0);
    EXPECT_EQ(ReadDocumentId(Write("other.jxd", Document(kBlankSummary, 14, "PDF"))), 0);
    EXPECT_EQ(ReadDocumentId(m_dir.File("missing.jxd")), 0);
}
