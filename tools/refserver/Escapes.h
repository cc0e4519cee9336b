#pragma once
// Character escapes of the reference server's texts: HTML for the admin page,
// and backslash escapes for the --answer bodies and the dump, whose reader
// (tests/support/RefServer.cpp) shares this header.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace refserver {

using Replacements = std::initializer_list<std::pair<char, std::string_view>>;

inline std::string Escape(std::string_view text, Replacements replacements)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto* found = std::find_if(replacements.begin(), replacements.end(),
                                         [c](const auto& r) { return r.first == c; });
        if (found == replacements.end())
            out += c;
        else
            out += found->second;
    }
    return out;
}

inline std::string HtmlEscaped(std::string_view text)
{
    return Escape(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
}

// Tab, line feed, carriage return and backslash as \t \n \r \\.
inline std::string BackslashEscaped(std::string_view text)
{
    return Escape(text, {{'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\\', "\\\\"}});
}

// The reverse of BackslashEscaped; false for any other escape (a backslash at
// the very end stands for itself).
inline bool BackslashUnescape(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

}  // namespace refserver
