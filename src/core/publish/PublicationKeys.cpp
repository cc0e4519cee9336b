/*
 * Hands out each publication's key once per run. A condition variable makes concurrent workers
 * that ask for the same publication wait while one of them fetches or makes the key.
 */
#include "core/publish/PublicationKeys.h"

namespace core {

PublicationKeys::Answer PublicationKeys::Get(const std::string& id, std::string& keyText,
                                             const std::function<bool(std::string&)>& fetch)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // operator[] creates the entry in the Unknown state on the first request for an id.
        Entry& entry = m_entries[id];
        switch (entry.state) {
        case State::Known:
            keyText = entry.key;
            return Answer::Existing;
        case State::Failed:
            return Answer::Failed;
        case State::NoKey:
            entry.state = State::Making;
            return Answer::Make;
        case State::Fetching:
        case State::Making:
            // Another worker is fetching or making this key, so wait, then examine the entry
            // again.
            m_changed.wait(lock);
            continue;
        case State::Unknown:
            break;
        }
        entry.state = State::Fetching;
        // The lock is released during the fetch so other publications can be served meanwhile; the
        // Fetching state keeps other callers for this id waiting.
        lock.unlock();
        std::string fetched;
        const bool ok = fetch(fetched);
        lock.lock();
        Entry& fetchedEntry = m_entries[id];
        if (!ok)
            fetchedEntry.state = State::Failed;
        else if (fetched.size() > 1) {
            fetchedEntry.state = State::Known;
            fetchedEntry.key = fetched;
        } else
            fetchedEntry.state = State::Making;
        m_changed.notify_all();
        if (!ok)
            return Answer::Failed;
        keyText = fetched;
        return fetched.size() > 1 ? Answer::Existing : Answer::Make;
    }
}

void PublicationKeys::Stored(const std::string& id, const std::string& keyText)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        Entry& entry = m_entries[id];
        entry.state = State::Known;
        entry.key = keyText;
    }
    m_changed.notify_all();
}

void PublicationKeys::MakerFailed(const std::string& id)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // NoKey passes the making to the next waiting caller, which Get moves to Making and
        // answers with Make.
        m_entries[id].state = State::NoKey;
    }
    m_changed.notify_all();
}

}  // namespace core
