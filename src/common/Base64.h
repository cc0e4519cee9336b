#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks).

#include <string>
#include <string_view>

namespace common {

std::string Base64Encode(std::string_view bytes);

// Accepts a text whose length is a multiple of 4, made of alphabet characters
// followed by at most three "=" at its end; anything else is not Base64 and
// gives false.
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace common
