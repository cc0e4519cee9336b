#pragma once
// The protect thread: checks the source and the free disk space, then has the
// builder library write one protected document off the window thread. Also
// the program's log, which only this thread writes.

#include "KVQw.h"
#include "KVQwBlocks.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace server {
class OrvanServer;
}

namespace core {

// Extra room a build needs beyond the size of its source.
constexpr std::uint64_t kBuildMarginBytes = 100000;

// True when the file system that holds `folder` has more than `bytes` free
// (the whole disk's free bytes, not the caller's share). True as well when
// the file system cannot be asked: the build then goes ahead.
bool HasFreeSpace(const std::string& folder, std::uint64_t bytes);

// The log file: "jxdwriter.log" in the writer's state folder
// ($XDG_STATE_HOME/Orvanta/JXDWriter/).
std::string DebugLogPath();

// A log that has grown to this size is moved aside before the next line.
constexpr std::uint64_t kLogRotateBytes = 2000000;

// One line of the log, without its line end: the local time `when` in ISO 8601
// with the offset from UTC ("2024-03-05T14:07:09+01:00"), a tab, the text and,
// when one is given, a tab and the document's path.
std::string DebugLogLine(std::time_t when, const std::string& text, const std::string& document);

// Appends the line of `text` and `document`, stamped with the current time,
// and CR LF to the log, creating the state folder when missing. A log of
// kLogRotateBytes or more is first renamed to "jxdwriter<n>.log" in the same
// folder, n the smallest number from 0 that names no existing file; a new log
// is begun. A log that cannot be opened loses the line silently. With
// `showBox`, the text is also shown in a "Debug mode" warning box.
void AppendDebugLog(const std::string& text, bool showBox, const std::string& document = {});

// One build on its own thread, started at once by the constructor.
//
// The thread owns copies of the texts, the flags and the BuildParams (whose
// offset 1436 still points at the caller's print block). The caller's
// KeyBuffer and print block, and the progress sink, must stay alive and
// untouched until Running() is false; the builder fills the KeyBuffer. The
// progress sink (argument 6 of BuildKVQ; may be null) is called on this
// thread. The log names `loggedDocument` (the output path when empty): the
// document as the publisher knows it, when the builder writes elsewhere first;
// the free space is looked for in its folder.
class BuildThread {
public:
    BuildThread(const server::OrvanServer& server, std::string sourcePath, std::string outputPath,
                  const BuildFlags& flags, KvqProgressSink* progressBar, std::string unauthorisedMessage,
                  std::string splashImagePath, const BuildParams& params, KeyBuffer* keyBuffer,
                  std::string rightsSummary, std::string loggedDocument = {});
    // Waits for the thread to end.
    ~BuildThread();
    BuildThread(const BuildThread&) = delete;
    BuildThread& operator=(const BuildThread&) = delete;

    // Set from creation until the build has returned (or the thread has ended
    // without building).
    bool Running() const { return m_running.load(); }
    // Non-zero once the builder has written the document; 0 before and on
    // any failure.
    std::uint8_t Result() const { return m_result.load(); }
    // Blocks until the thread has ended.
    void WaitFor();
    // Waits at most `milliseconds` for Running() to turn false, waking at once
    // when it does; gives true once it has.
    bool WaitForEnd(int milliseconds);

private:
    void Execute();
    // Clears the running flag and wakes WaitForEnd.
    void Ended();
    // The source's size, or nothing after telling the user why it cannot be
    // had.
    bool MeasureSource(std::uint64_t& size) const;
    // Asks (Retry/Cancel) until the output's disk has room; false on Cancel.
    bool WaitForFreeSpace(std::uint64_t required) const;

    const server::OrvanServer& m_server;
    const std::string m_sourcePath;
    const std::string m_outputPath;
    const BuildFlags m_flags;
    KvqProgressSink* const m_progressBar;
    const std::string m_unauthorisedMessage;
    const std::string m_splashImagePath;
    BuildParams m_params;
    KeyBuffer* const m_keyBuffer;
    const std::string m_rightsSummary;
    const std::string m_loggedDocument;
    std::atomic<bool> m_running{true};
    std::mutex m_endLock;
    std::condition_variable m_end;
    std::atomic<std::uint8_t> m_result{0};
    std::thread m_thread;
};

}  // namespace core
