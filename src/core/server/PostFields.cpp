/*
 * Builds a form body: each Add appends name=value, joined to earlier pairs by '&', with the value
 * percent-encoded.
 */
#include "core/server/PostFields.h"

namespace server {

PostFields& PostFields::Add(std::string_view name, std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (!m_text.empty())
        m_text += '&';
    m_text.append(name).append("=");
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits and -._* stay; every other byte becomes %XX in capitals, so a space
        // gives %20. The name is appended as given.
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            std::string_view("-._*").find(c) != std::string_view::npos) {
            m_text += c;
        } else {
            m_text += '%';
            m_text += kHex[byte >> 4];
            m_text += kHex[byte & 15];
        }
    }
    return *this;
}

}  // namespace server
