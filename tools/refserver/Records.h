#pragma once
// The records the reference server keeps. Shared with the test fixture that
// reads them back (tests/support/RefServer.h).

#include <cstdint>
#include <string>

namespace refserver {

struct Account {
    std::int64_t id = 0;
    std::string user;
    std::string digest;       // uppercase hexadecimal MD5 of the password
    std::string publisher;    // publisher identity: name, " ID", number
    std::string responseKey;  // Base64 of 32 bytes: the key of enciphered answers
};

struct Publication {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    std::string key;  // empty: no key yet
};

// A registered document, every value as the writer sent it.
struct Document {
    std::int64_t id = 0;
    std::string hash;
    std::string key;
    std::string title;
    std::string openlimit;
    std::string validity;
    std::string checkat;
    std::string expireAfter;
    std::string groups;
    std::string printcode;
    std::int64_t updates = 0;  // how often "&update=1" replaced it
};

}  // namespace refserver
