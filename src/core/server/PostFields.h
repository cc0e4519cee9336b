#pragma once
// An application/x-www-form-urlencoded text (a request body or an address's
// query). Every value is percent-encoded, so "&", "=", "+" and blanks reach the
// server as they were typed.

#include <string>
#include <string_view>

namespace server {

class PostFields {
public:
    PostFields& Add(std::string_view name, std::string_view value);
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace server
