/*
 * Runs one document build on its own thread. The constructor stores every input and then starts
 * the thread. The thread checks the source's size and the free disk space, calls the builder
 * library's entry point, and stores the result. Ended, guarded by a mutex and a condition
 * variable, lets WaitForEnd wait for the finish with a timeout, while WaitFor and the destructor
 * join the thread. Beside this, a debug log in the writer state folder gets time-stamped lines,
 * and it is moved aside under a numbered name once it reaches the rotation size.
 */
#include "core/publish/BuildThread.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "core/server/OrvanServer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

constexpr std::uint64_t kMegabyte = 1048576;

void ShowSourceError(const char* what, const std::string& source, int error)
{
    // Puts the source path in place of %pdffile% and appends the errno number on its own line.
    const std::string text =
        common::ReplaceAll(what, "%pdffile%", source) + "\nError " + std::to_string(error);
    platform::ShowMessage(text, platform::ApplicationTitle(), platform::MsgIcon::Error);
}

constexpr const char* kLogName = "jxdwriter";

// The log names the documents a publisher protects: readable by its owner only.
int OpenLog(const std::string& path)
{
    // O_APPEND places every write at the end of the file, and mode 0600 applies only when the file
    // is created.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

bool HasFreeSpace(const std::string& folder, std::uint64_t bytes)
{
    const std::optional<std::uint64_t> free = platform::FreeDiskBytes(folder);
    // When the free space cannot be learned, the check passes. The test is strict, so needing
    // exactly the free amount fails.
    return !free || bytes < *free;
}

std::string DebugLogPath()
{
    return platform::WriterStateFolder(false) + kLogName + ".log";
}

std::string DebugLogLine(std::time_t when, const std::string& text, const std::string& document)
{
    struct tm local {};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds east of UTC. For example, -19800 gives -330 minutes, which is
    // written as -05:30.
    const long offset = local.tm_gmtoff / 60;
    const long minutes = offset < 0 ? -offset : offset;
    char zone[24];  // "+hh:mm"; room for the widest numbers the format could be given
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    std::string line = std::string(stamp) + zone + "\t" + text;
    // The tab and the document are added only when a document name is given.
    if (!document.empty())
        line += "\t" + document;
    return line;
}

void AppendDebugLog(const std::string& text, bool showBox, const std::string& document)
{
    const std::string folder = platform::WriterStateFolder();
    const std::string logPath = folder + kLogName + ".log";
    platform::FileDescriptor log(OpenLog(logPath));
    struct stat st {};
    // Rotation happens only when the log opened and its size has reached kLogRotateBytes.
    if (log.IsOpen() && ::fstat(log.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kLogRotateBytes) {
        // Takes the first unused number: if jxdwriter0.log and jxdwriter1.log exist, the log
        // becomes jxdwriter2.log.
        for (unsigned n = 0;; ++n) {
            const std::string aside = folder + kLogName + std::to_string(n) + ".log";
            if (!platform::PathExists(aside)) {
                platform::RenameNoReplace(logPath, aside);
                break;
            }
        }
        // Reopening after the rename creates a fresh, empty log under the usual name.
        log.Reset(OpenLog(logPath));
    }
    if (log.IsOpen()) {
        const std::string line = DebugLogLine(std::time(nullptr), text, document) + "\r\n";
        platform::WriteAll(log.get(), line.data(), line.size());
    }
    if (showBox)
        platform::ShowMessage(text, "Debug mode", platform::MsgIcon::Warning);
}

BuildThread::BuildThread(const server::OrvanServer& server, std::string sourcePath, std::string outputPath,
                             const BuildFlags& flags, KvqProgressSink* progressBar, std::string unauthorisedMessage,
                             std::string splashImagePath, const BuildParams& params, KeyBuffer* keyBuffer,
                             std::string rightsSummary, std::string loggedDocument)
    : m_server(server),
      m_sourcePath(std::move(sourcePath)),
      m_outputPath(std::move(outputPath)),
      m_flags(flags),
      m_progressBar(progressBar),
      m_unauthorisedMessage(std::move(unauthorisedMessage)),
      m_splashImagePath(std::move(splashImagePath)),
      m_params(params),
      m_keyBuffer(keyBuffer),
      m_rightsSummary(std::move(rightsSummary)),
      m_loggedDocument(loggedDocument.empty() ? m_outputPath : std::move(loggedDocument))
{
    // Every member is in place before the thread starts.
    // What the build tells is noted where the caller notes its messages.
    m_thread = std::thread([this, note = platform::MessageNote::Current()] {
        const platform::MessageNote::Adopted adopted(note);
        // Nothing may escape a thread; a failure that throws is told like
        // the others and leaves the result 0.
        try {
            Execute();
        } catch (const std::exception& e) {
            platform::ShowMessage(e.what(), platform::ApplicationTitle(), platform::MsgIcon::Error);
        }
        // Covers an early return and a caught exception. After a normal run it only stores false
        // again and wakes the waiters.
        Ended();
    });
}

void BuildThread::Ended()
{
    {
        const std::lock_guard<std::mutex> lock(m_endLock);
        // The flag changes under m_endLock, so a waiter between its test and its wait cannot miss
        // the notify.
        m_running.store(false);
    }
    m_end.notify_all();
}

bool BuildThread::WaitForEnd(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_endLock);
    // True when the thread ended within the time. The predicate also absorbs spurious wakeups.
    return m_end.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_running.load(); });
}

BuildThread::~BuildThread()
{
    // Joining keeps the object alive until its thread, whose lambda uses this, has finished.
    WaitFor();
}

void BuildThread::WaitFor()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool BuildThread::MeasureSource(std::uint64_t& size) const
{
    // Opened only to learn the size (without blocking on a pipe); the builder
    // reads the source itself.
    const platform::FileDescriptor file(::open(m_sourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        ShowSourceError("Error reading file %pdffile%", m_sourcePath, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        ShowSourceError("Error reading file size %pdffile%", m_sourcePath, errno);
        return false;
    }
    // A folder opens read-only without error, so it is refused here and reported as EISDIR.
    if (S_ISDIR(st.st_mode)) {
        ShowSourceError("Error reading file %pdffile%", m_sourcePath, EISDIR);
        return false;
    }
    // A pipe or a device has no size to build from.
    if (!S_ISREG(st.st_mode)) {
        ShowSourceError("Error reading file size %pdffile%", m_sourcePath, ESPIPE);
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool BuildThread::WaitForFreeSpace(std::uint64_t required) const
{
    // The folder the document goes to: the builder may write into a file the
    // caller holds open ("/proc/self/fd/N") that lives there.
    const std::string folder = platform::FolderOf(platform::AbsolutePath(m_loggedDocument));
    while (!HasFreeSpace(folder, required)) {
        std::string text = common::ReplaceAll(
            "Insufficient Disk space to protect %pdffile%\nYou need at least %requiredspace% MB of free space to "
            "protect this document.",
            "%pdffile%", m_sourcePath);
        // Integer division rounds down, so 1 is added. For example, 10,485,761 bytes required
        // gives 10 + 1 = 11 MB.
        text = common::ReplaceAll(text, "%requiredspace%", std::to_string(required / kMegabyte + 1));
        // Retry checks the space again; any other answer ends the build and leaves the result
        // unset.
        if (platform::ShowMessage(text, platform::ApplicationTitle(), platform::MsgIcon::Error,
                                  platform::MsgButtons::RetryCancel) != platform::MsgResult::Retry)
            return false;
    }
    return true;
}

void BuildThread::Execute()
{
    const std::int32_t publisherNumber = static_cast<std::int32_t>(m_server.PublisherNumber());
    const std::string publisherName = m_server.PublisherName();
    // Any printSystems other than the character '1', including the zero left when printing is off,
    // sends 1.
    const std::uint8_t printNotWindowsOnly = m_params.printSystems != '1' ? 1 : 0;

    std::uint64_t size = 0;
    // The space required is the source size plus kBuildMarginBytes.
    if (!MeasureSource(size) || !WaitForFreeSpace(size + kBuildMarginBytes))
        return;

    AppendDebugLog("115 thread", false, m_loggedDocument);
    const BuildKVQ_t build = m_server.Builder().BuildKVQ;
    // Without a resolved BuildKVQ, the result is 0, the same as a failed build.
    const std::uint8_t result =
        build ? build(m_sourcePath.c_str(), m_outputPath.c_str(), publisherNumber, publisherName.c_str(),
                      m_flags.text, m_progressBar, m_unauthorisedMessage.c_str(), m_splashImagePath.c_str(),
                      &m_params, m_keyBuffer, printNotWindowsOnly, m_rightsSummary.c_str())
              : 0;
    m_result.store(result);
    // Ended is called before the last log line, so a waiter sees the end as soon as the result is
    // stored.
    Ended();
    AppendDebugLog("128 thread end", false, m_loggedDocument);
}

}  // namespace core
