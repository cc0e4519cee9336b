/*
 * Chooses which FileDialogs implementation answers Open requests, and provides the Qt and the
 * scripted ones. Dialogs() reads an atomic pointer that InstallFileDialogs sets, and falls back to
 * a function-local static QtFileDialogs while that pointer is null. QtFileDialogs turns the
 * pair-form filter into Qt name filters through QtNameFilters and SplitAt, runs a modal
 * QFileDialog and returns the selected paths. ScriptedFileDialogs keeps its recorded requests and
 * its queued answers under one mutex.
 */
#include "platform/qt/FileDialogs.h"

#include "common/Text.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

#include <atomic>

namespace platform {
namespace {

// Null means nothing is installed; being atomic, a load in Dialogs() never sees a torn store from
// InstallFileDialogs.
std::atomic<FileDialogs*> g_dialogs{nullptr};

QtFileDialogs& DefaultDialogs()
{
    // Created on first use, so the Qt dialogs are only built when one is asked for with nothing
    // installed.
    static QtFileDialogs dialogs;
    return dialogs;
}

std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= keeps a trailing empty part: "a|" gives "a" and "", and an empty text gives one empty
    // part.
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

FileDialogs& Dialogs()
{
    FileDialogs* dialogs = g_dialogs.load();
    return dialogs ? *dialogs : DefaultDialogs();
}

void InstallFileDialogs(FileDialogs* dialogs)
{
    g_dialogs.store(dialogs);
}

std::vector<std::string> QtNameFilters(const std::string& filter)
{
    const std::vector<std::string> parts = SplitAt(filter, '|');
    std::vector<std::string> filters;
    // Only whole pairs are read, so a trailing description without patterns is dropped: "A|*.a|B"
    // gives one filter.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        // Qt reads the patterns from the parentheses at the end of the
        // description, separated by blanks: drop the description's own list
        // and append the pair's patterns in that form.
        std::string description = common::Trim(parts[i]);
        if (!description.empty() && description.back() == ')') {
            // rfind takes the last "(", so "Images (big) (*.png)" keeps "Images (big)" as its
            // description.
            const std::size_t open = description.rfind('(');
            if (open != std::string::npos)
                description = common::Trim(description.substr(0, open));
        }
        // The patterns "*.png;*.jpg" become "(*.png *.jpg)"; "Flash Files (*.swf)|*.swf" comes out
        // unchanged.
        filters.push_back(description + " (" + common::ReplaceAll(common::Trim(parts[i + 1]), ";", " ") + ")");
    }
    return filters;
}

std::vector<std::string> QtFileDialogs::OpenFiles(const OpenFileRequest& request)
{
    QWidget* owner = request.owner ? static_cast<QWidget*>(request.owner) : QApplication::activeWindow();
    QFileDialog dialog(owner, QString::fromStdString(request.title));
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const std::string& f : QtNameFilters(request.filter))
        filters << QString::fromStdString(f);
    dialog.setNameFilters(filters);
    std::vector<std::string> files;
    // A cancelled dialog returns the empty list, which is how callers tell a cancel from a choice.
    if (dialog.exec() != QDialog::Accepted)
        return files;
    for (const QString& file : dialog.selectedFiles())
        files.push_back(file.toStdString());
    return files;
}

std::vector<std::string> ScriptedFileDialogs::OpenFiles(const OpenFileRequest& request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(request);
    // With nothing queued, the request is still recorded and is answered as a cancel.
    if (m_answers.empty())
        return {};
    std::vector<std::string> answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

void ScriptedFileDialogs::QueueAnswer(std::vector<std::string> files)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(std::move(files));
}

std::vector<OpenFileRequest> ScriptedFileDialogs::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy taken under the lock, so the caller may read it while dialogs go on being
    // recorded.
    return m_requests;
}

}  // namespace platform
