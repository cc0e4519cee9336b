#pragma once
// What jxd writes: one line per document on standard output as soon as the
// document is done, messages on standard error, and on a terminal a progress
// line on standard error.
//
// A document line is four tab-separated fields (each escaped as the
// unattended batch upgrade escapes its fields: tab, line break, carriage
// return and backslash as \t, \n, \r, \\):
//
//   SOURCE <tab> STATUS <tab> OUTPUT <tab> DOCUMENT-ID
//
// followed, for commands that tell more about a document, by further fields
// "KEY=VALUE". With --json every line is one JSON object instead:
//
//   {"source":"a.swf","status":"published","ok":true,"output":"a.jxd","document_id":17}
//
// plus the further fields; a key "group.name" becomes the member "name" of
// the object "group". Texts that are not UTF-8 (file names may be anything)
// keep each stray byte 0x80-0xFF as the escape \udc80-\udcff, which Python
// turns back into the byte with errors="surrogateescape".
//
// Everything here may be called from any thread.
//
//   jxd::DocumentLine line;
//   line.source = path; line.status = "ok"; line.ok = true;
//   context.Out().Document(line);
//   context.Out().Message("cannot read x: No such file");   // "jxd: cannot ..."
//   context.Out().BeginDocument(0, paths.size(), path);       // progress line
//   context.Out().Progress(40);                               // from the builder's thread too
//   context.Out().EndDocument();

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace jxd {

// A further field of a line.
struct Field {
    enum class Kind { Text, Number, Bool, Null };
    std::string key;
    std::string text;  // a number as decimal digits, a flag as "true"/"false"
    Kind kind = Kind::Text;

    static Field Text(std::string key, std::string text) { return {std::move(key), std::move(text), Kind::Text}; }
    static Field Number(std::string key, std::int64_t number)
    {
        return {std::move(key), std::to_string(number), Kind::Number};
    }
    static Field Flag(std::string key, bool flag) { return {std::move(key), flag ? "true" : "false", Kind::Bool}; }
    static Field None(std::string key) { return {std::move(key), std::string(), Kind::Null}; }
};

struct DocumentLine {
    std::string source;      // as the user named it
    std::string status;      // "published", "ok", "damaged", ...
    bool ok = false;         // the document counts as done (exit status 0)
    std::string output;      // the document written; empty for none
    std::string documentId;  // decimal digits; empty when unknown
    std::vector<Field> fields;
};

// The status of the document a stop signal cut off (nothing of it is left),
// and of each document the run did not begin.
inline constexpr const char* kStatusStopped = "stopped";
inline constexpr const char* kStatusNotStarted = "not started";

// A JSON string literal (with its quotes) of a UTF-8 text; stray bytes as
// \udc80-\udcff.
std::string JsonString(std::string_view text);
// The JSON object of a list of fields, with "group.name" keys nested.
std::string JsonObject(const std::vector<Field>& fields);
// The text form of a document line (no line end).
std::string TextLine(const DocumentLine& line);

class Output {
public:
    // Progress goes to `err` only when it is a terminal.
    explicit Output(std::FILE* out = stdout, std::FILE* err = stderr);

    void SetJson(bool json) { m_json = json; }
    bool Json() const { return m_json; }

    // One document, at once (flushed).
    void Document(const DocumentLine& line);
    // One line of other records (a publication): the fields' texts joined by
    // tabs, escaped; with --json their object.
    void Record(const std::vector<Field>& fields);
    // "jxd: TEXT" on standard error; a text of several lines keeps them.
    void Message(const std::string& text);

    // The progress line, on a terminal only: "document N of M: NAME  P%".
    // `index` counts from 0.
    void BeginDocument(std::size_t index, std::size_t count, const std::string& name);
    void Progress(int percent);
    void EndDocument();
    bool ShowsProgress() const { return m_progressShown; }

private:
    void ClearProgressLocked();
    void DrawProgressLocked();

    std::mutex m_lock;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_json = false;
    bool m_progressShown = false;  // err is a terminal
    bool m_progressDrawn = false;  // a progress line stands on the terminal now
    bool m_inDocument = false;
    std::size_t m_index = 0;
    std::size_t m_count = 0;
    std::string m_name;
    int m_percent = -1;
};

}  // namespace jxd
