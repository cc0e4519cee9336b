#pragma once
// What the tests of the jxd program share: running the real program (built
// into the bin folder) and reading what it wrote, a small JSON reader for its
// --json lines, and protected documents to feed it.

#include "TestDocumentWriter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jxdtest {

inline constexpr kvq::DocumentKey kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
inline constexpr kvq::DocumentKey kOtherKey = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};

// One run of the jxd program to its end.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // Standard output's lines, without their line ends.
    std::vector<std::string> Lines() const;
};

// Path of the jxd program in the bin folder.
std::string JxdPath();
Outcome RunJxd(const std::vector<std::string>& arguments);
// jxd run with its working folder in `folder`.
Outcome RunJxdIn(const std::string& folder, const std::vector<std::string>& arguments);
// How many times `part` stands in `text` (overlapping ones counted).
std::size_t Occurrences(const std::string& text, const std::string& part);

// A line's tab-separated fields, as they stand (still escaped).
std::vector<std::string> Fields(const std::string& line);

// A parsed JSON value. Strings hold UTF-8; the escapes \udc80-\udcff that jxd
// writes for stray bytes come back as those bytes.
struct Json {
    enum class Type { Null, Bool, Number, String, Object, Array };
    Type type = Type::Null;
    bool flag = false;
    std::string text;  // a string, or a number's digits
    std::map<std::string, Json> members;
    std::vector<std::string> order;  // member names in order
    std::vector<Json> items;

    const Json& operator[](const std::string& name) const;
    bool Has(const std::string& name) const { return members.count(name) != 0; }
    std::int64_t Number() const { return std::stoll(text); }
};

// Parses one JSON text; throws std::runtime_error on anything that is not
// exactly one valid JSON value.
Json ParseJson(const std::string& text);

// A test document of the current format under kKey: `content` in records of
// 256 bytes (so a longer content makes several records), the given rights
// summary and hash.
kvqtest::TestDocument SampleDocument(const std::string& hash, const std::string& content,
                                     std::int32_t version = kvq::kCurrentVersion);
// Writes it; fails the test when it cannot.
void WriteDocument(const std::string& path, const kvqtest::TestDocument& document);

// The libraries the ELF file at `path` names as needed (DT_NEEDED).
std::vector<std::string> NeededLibraries(const std::string& path);

}  // namespace jxdtest
