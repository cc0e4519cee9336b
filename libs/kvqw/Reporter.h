#pragma once
// Where the builder tells its caller how far it got and what went wrong: the
// KvqProgressSink passed as BuildKVQ's sixth argument, or standard error when
// there is none.

#include "KVQw.h"

#include <string>

namespace kvqw {

class Reporter {
public:
    // `sink` is BuildKVQ's sixth argument: a KvqProgressSink* or null.
    explicit Reporter(void* sink) : m_sink(static_cast<const KvqProgressSink*>(sink)) {}

    // 0 to 100; passed on only when the value changes.
    void Progress(int percent);
    // One failure in plain words.
    void Error(const std::string& message);

private:
    const KvqProgressSink* m_sink;
    int m_lastPercent = -1;
};

}  // namespace kvqw
