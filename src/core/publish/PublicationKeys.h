#pragma once
// The publication keys of one run whose documents are published side by
// side, each worker with its own server client: each publication's key is
// asked for once, and a publication that has none takes the key of the first
// of its documents to be registered, which its other documents wait for (they
// must be built with that key).

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace core {

class PublicationKeys {
public:
    enum class Answer {
        Existing,  // the publication has a key: build with it
        Make,      // it has none: this document's key becomes it (Stored or MakerFailed must follow)
        Failed,    // the key could not be had: the run stops
    };

    // The key of publication `id` in `keyText`. `fetch` asks the server: true
    // when it answered, with the key text (empty or a single character when
    // the publication has no key). It runs once per publication.
    Answer Get(const std::string& id, std::string& keyText, const std::function<bool(std::string&)>& fetch);
    // The document that made the key registered it as the publication's.
    void Stored(const std::string& id, const std::string& keyText);
    // The document that was to make the key failed before storing it: the
    // next document of the publication makes it.
    void MakerFailed(const std::string& id);

private:
    enum class State { Unknown, Fetching, Known, NoKey, Making, Failed };
    struct Entry {
        State state = State::Unknown;
        std::string key;
    };

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, Entry> m_entries;
};

}  // namespace core
