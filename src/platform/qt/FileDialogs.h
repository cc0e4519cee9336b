#pragma once
// The Open dialogs the windows show, behind an interface so that tests can
// answer them from a script.
//
// Filters are written as pairs "Description|patterns|Description|patterns",
// the patterns of one pair separated by ";" (for example
// "Flash Files (*.swf)|*.swf").

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct OpenFileRequest {
    std::string title;
    std::string filter;
    bool multiSelect = false;  // several files may be chosen
    void* owner = nullptr;     // QWidget* of the owner window; null: the active window
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen files, which exist, in the dialog's order; empty when the
    // dialog was cancelled.
    virtual std::vector<std::string> OpenFiles(const OpenFileRequest& request) = 0;
};

// The dialogs in use: the Qt dialogs unless others are installed.
FileDialogs& Dialogs();
void InstallFileDialogs(FileDialogs* dialogs);  // null: back to the Qt dialogs

// QFileDialog, modal, over the owner window.
class QtFileDialogs : public FileDialogs {
public:
    std::vector<std::string> OpenFiles(const OpenFileRequest& request) override;
};

// A filter in pair form as Qt name filters, one per pair:
// "All supported (*.jpg;*.png)|*.png;*.jpg" gives "All supported (*.png *.jpg)".
std::vector<std::string> QtNameFilters(const std::string& filter);

// For tests: records every request and answers from a queue; a dialog with
// no queued answer is cancelled.
class ScriptedFileDialogs : public FileDialogs {
public:
    std::vector<std::string> OpenFiles(const OpenFileRequest& request) override;

    void QueueAnswer(std::vector<std::string> files);  // empty: cancel
    std::vector<OpenFileRequest> Requests() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::vector<std::string>> m_answers;
    std::vector<OpenFileRequest> m_requests;
};

// Installs dialogs for the lifetime of a scope (tests).
class ScopedFileDialogs {
public:
    explicit ScopedFileDialogs(FileDialogs& dialogs) { InstallFileDialogs(&dialogs); }
    ~ScopedFileDialogs() { InstallFileDialogs(nullptr); }
    ScopedFileDialogs(const ScopedFileDialogs&) = delete;
    ScopedFileDialogs& operator=(const ScopedFileDialogs&) = delete;
};

}  // namespace platform
