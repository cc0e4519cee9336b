/*
 * Formats document lines and records either as tab-separated text or as one JSON object per line,
 * and draws a one-line progress display on standard error when that stream is a terminal. Each
 * write takes the mutex, erases any drawn progress line, writes and flushes, so results and
 * messages never land inside the progress text. BeginDocument and EndDocument bracket each
 * document, and progress is drawn only between them. JSON strings keep valid UTF-8 as it is and
 * write each invalid byte as an escape.
 */
#include "jxd/Output.h"

#include "common/Text.h"
#include "core/upgrade/BatchUpgrade.h"

#include <unistd.h>

#include <map>

namespace jxd {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`; 0 when it
// does not start with one (a stray byte, an overlong form, a surrogate, a
// code point above U+10FFFF, a cut sequence).
std::size_t Utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // The lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF only code
    // points past U+10FFFF, so the ranges leave them out. Overlong three- and four-byte forms are
    // caught after decoding.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, which is below 0x800 and so overlong, and ED A0 80
    // decodes to U+D800, a surrogate.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

const char kHex[] = "0123456789abcdef";

// Number and Bool texts go out unquoted, so they must already be JSON literals; only Text is
// quoted and escaped.
std::string FieldValueJson(const Field& field)
{
    switch (field.kind) {
    case Field::Kind::Number:
    case Field::Kind::Bool:
        return field.text;
    case Field::Kind::Null:
        return "null";
    case Field::Kind::Text:
        break;
    }
    return JsonString(field.text);
}

std::vector<Field> LineFields(const DocumentLine& line)
{
    std::vector<Field> fields;
    fields.push_back(Field::Text("source", line.source));
    fields.push_back(Field::Text("status", line.status));
    fields.push_back(Field::Flag("ok", line.ok));
    fields.push_back(line.output.empty() ? Field::None("output") : Field::Text("output", line.output));
    // The id becomes a JSON number only when it is 1 to 18 ASCII digits, which always fits a
    // signed 64-bit integer. Longer ids, or ids with other characters, stay strings.
    bool numeric = !line.documentId.empty() && line.documentId.size() <= 18;
    for (const char c : line.documentId)
        numeric = numeric && c >= '0' && c <= '9';
    if (numeric)
        fields.push_back(Field{"document_id", line.documentId, Field::Kind::Number});
    else
        fields.push_back(line.documentId.empty() ? Field::None("document_id")
                                                 : Field::Text("document_id", line.documentId));
    // The command's own fields follow the five fixed ones, in their given order.
    fields.insert(fields.end(), line.fields.begin(), line.fields.end());
    return fields;
}

}  // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\\udc";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
            continue;
        }
        // Multi-byte sequences are copied unchanged, so only single bytes reach the switch.
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

// For example, the fields format, size.file, size.content give
// {"format":…,"size":{"file":…,"content":…}}. A plain key that appears twice keeps its first
// position and takes the last value.
std::string JsonObject(const std::vector<Field>& fields)
{
    // Keys "group.name" gather into one object "group", placed where the
    // group's first member stands.
    struct Member {
        std::string key;
        std::string value;   // a plain member's JSON value
        std::string object;  // a group's members, "name":value joined by ","
        bool group = false;
    };
    std::vector<Member> members;
    std::map<std::string, std::size_t> where;
    for (const Field& field : fields) {
        const std::size_t dot = field.key.find('.');
        const bool group = dot != std::string::npos;
        const std::string top = group ? field.key.substr(0, dot) : field.key;
        auto found = where.find(top);
        if (found == where.end()) {
            // The map holds the index of each top-level key, so later fields of a group join the
            // member that was created first.
            found = where.emplace(top, members.size()).first;
            members.push_back(Member{top, {}, {}, group});
        }
        Member& member = members[found->second];
        if (!group) {
            member.value = FieldValueJson(field);
            continue;
        }
        member.object += (member.object.empty() ? "" : ",") + JsonString(field.key.substr(dot + 1)) + ":" +
                         FieldValueJson(field);
    }
    std::string out = "{";
    for (const Member& member : members) {
        // A size above 1 means a member already follows the "{", so a comma is needed.
        out += (out.size() > 1 ? "," : "") + JsonString(member.key) + ":";
        out += member.group ? "{" + member.object + "}" : member.value;
    }
    return out + "}";
}

// The four fixed columns are always written, even when empty. The ok flag has no column; the
// status carries it.
std::string TextLine(const DocumentLine& line)
{
    std::string out = upgrade::EscapeField(line.source) + "\t" + upgrade::EscapeField(line.status) + "\t" +
                      upgrade::EscapeField(line.output) + "\t" + upgrade::EscapeField(line.documentId);
    for (const Field& field : line.fields)
        out += "\t" + upgrade::EscapeField(field.key) + "=" + upgrade::EscapeField(field.text);
    return out;
}

Output::Output(std::FILE* out, std::FILE* err) : m_out(out), m_err(err)
{
    // Progress is shown only when standard error is a terminal. Otherwise drawing does nothing, so
    // redirected error output gets no carriage returns or escapes.
    m_progressShown = ::isatty(::fileno(err)) == 1;
}

void Output::Document(const DocumentLine& line)
{
    // The text is built before the lock is taken, so formatting does not hold up other threads.
    const std::string text = m_json ? JsonObject(LineFields(line)) : TextLine(line);
    std::lock_guard<std::mutex> guard(m_lock);
    ClearProgressLocked();
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
    DrawProgressLocked();
}

// In text mode, only the values are written, without keys. The progress line is not redrawn here;
// it stays erased until the next draw.
void Output::Record(const std::vector<Field>& fields)
{
    std::string text;
    if (m_json) {
        text = JsonObject(fields);
    } else {
        for (const Field& field : fields)
            text += (text.empty() ? "" : "\t") + upgrade::EscapeField(field.text);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    ClearProgressLocked();
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void Output::Message(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ClearProgressLocked();
    // Every line says whose it is, also the later lines of a longer message.
    for (const std::string& line : common::SplitLines(text))
        std::fprintf(m_err, "jxd: %s\n", line.c_str());
    std::fflush(m_err);
    DrawProgressLocked();
}

void Output::BeginDocument(std::size_t index, std::size_t count, const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_inDocument = true;
    m_index = index;
    m_count = count;
    const std::size_t slash = name.rfind('/');
    // Only the part after the last '/' is shown: "/a/b/doc.jxd" gives "doc.jxd".
    m_name = slash == std::string::npos ? name : name.substr(slash + 1);
    // The value -1 means no percent yet, so the first Progress call always draws.
    m_percent = -1;
    ClearProgressLocked();
    DrawProgressLocked();
}

void Output::Progress(int percent)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An unchanged percent causes no redraw, and calls made outside a document are ignored.
    if (!m_inDocument || percent == m_percent)
        return;
    m_percent = percent;
    DrawProgressLocked();
}

void Output::EndDocument()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ClearProgressLocked();
    m_inDocument = false;
}

void Output::ClearProgressLocked()
{
    if (!m_progressDrawn)
        return;
    // The \r returns to the start of the line and ESC [K erases to its end.
    std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
    m_progressDrawn = false;
}

void Output::DrawProgressLocked()
{
    if (!m_progressShown || !m_inDocument)
        return;
    std::string name;
    for (const char c : m_name)
        name += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    if (name.size() > 40)
        name = "..." + name.substr(name.size() - 37);
    // The index counts from zero: index 0 of 3 shows "document 1 of 3".
    std::string text = "document " + std::to_string(m_index + 1) + " of " + std::to_string(m_count) + ": " + name;
    if (m_percent >= 0)
        text += "  " + std::to_string(m_percent) + "%";
    // No newline is written, so the next clear or draw overwrites the same line.
    std::fprintf(m_err, "\r\033[K%s", text.c_str());
    std::fflush(m_err);
    m_progressDrawn = true;
}

}  // namespace jxd
