/*
 * Passes progress and error messages to the caller's sink callbacks; unchanged percentages are
 * dropped, and errors without a sink go to standard error.
 */
#include "Reporter.h"

#include <cstdio>

namespace kvqw {

void Reporter::Progress(int percent)
{
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    if (m_sink && m_sink->progress)
        m_sink->progress(m_sink->context, percent);
}

void Reporter::Error(const std::string& message)
{
    if (m_sink && m_sink->error)
        m_sink->error(m_sink->context, message.c_str());
    else
        std::fprintf(stderr, "libKVQw: %s\n", message.c_str());
}

}  // namespace kvqw
