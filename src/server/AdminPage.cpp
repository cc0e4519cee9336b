#include "server/AdminPage.h"

#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"
#include "platform/Shell.h"
#include "platform/StopSignals.h"
#include "server/OrvanServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {
namespace {

// The page's name inside a private folder of the temporary folder.
constexpr const char* kPageName = "admin.html";
// A page this old was left by a run that was killed while it waited: every
// run removes its page long before.
constexpr std::time_t kStaleSeconds = 10 * 60;

std::string HtmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string WithoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The runtime folder when it is one only this user can enter; else empty.
std::string PrivateRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !platform::IsPrivateDirectory(runtime))
        return {};
    return WithoutSlash(runtime);
}

bool IsOursAndStale(const struct stat& st)
{
    return st.st_uid == ::geteuid() && std::time(nullptr) - st.st_mtime > kStaleSeconds;
}

// Entries of `folder` whose names start with the page prefix.
template <typename Action>
void ForEachPageEntry(const std::string& folder, Action action)
{
    DIR* entries = ::opendir(folder.c_str());
    if (!entries)
        return;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.starts_with(kAdminPagePrefix))
            action(folder + "/" + name);
    }
    ::closedir(entries);
}

// Removes what a killed run left: its page in the runtime folder, or its
// private folder in the temporary folder.
void RemoveStalePages(const std::string& runtimeFolder)
{
    struct stat st {};
    if (!runtimeFolder.empty())
        ForEachPageEntry(runtimeFolder, [&](const std::string& path) {
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsOursAndStale(st))
                ::unlink(path.c_str());
        });
    ForEachPageEntry(WithoutSlash(platform::TempFolder()), [&](const std::string& path) {
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && IsOursAndStale(st)) {
            ::unlink((path + "/" + kPageName).c_str());
            ::rmdir(path.c_str());  // only when nothing else is in it
        }
    });
}

// The page on disk while the browser needs it.
class PageFile {
public:
    ~PageFile() { Remove(); }

    bool Write(const std::string& html)
    {
        const std::string runtime = PrivateRuntimeFolder();
        RemoveStalePages(runtime);
        platform::FileDescriptor file;
        if (!runtime.empty()) {
            std::string pattern = runtime + "/" + kAdminPagePrefix + "XXXXXX.html";
            file.Reset(::mkostemps(pattern.data(), 5, O_CLOEXEC));
            if (file.IsOpen())
                m_path = pattern;
        }
        if (!file.IsOpen()) {
            m_folder = std::make_unique<platform::PrivateFolder>(platform::TempFolder(), kAdminPagePrefix);
            if (!m_folder->Valid())
                return false;
            m_path = m_folder->File(kPageName);
            file.Reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file.IsOpen())
                return false;
        }
        return ::fchmod(file.get(), 0600) == 0 && platform::WriteAll(file.get(), html.data(), html.size()) &&
               file.Close();
    }

    const std::string& Path() const { return m_path; }

    void Remove()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path.clear();
        m_folder.reset();
    }

private:
    std::string m_path;
    std::unique_ptr<platform::PrivateFolder> m_folder;
};

// Watches the page from before it is opened, so a reader that comes at once
// is seen, and takes the stop signals for as long as the page exists.
class PageWatch {
public:
    explicit PageWatch(const std::string& path) : m_watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_watch.IsOpen() &&
            ::inotify_add_watch(m_watch.get(), path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE) < 0)
            m_watch.Close();
    }

    // Waits until the browser has read the page (and `afterReadMs` more,
    // for a browser that reads it twice), a stop signal came, or `longestMs`
    // passed. Without a watch it waits the longest.
    void WaitUntilRead(const AdminPageTimes& times)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point longest = Clock::now() + std::chrono::milliseconds(times.longestMs);
        Clock::time_point end = longest;
        while (!m_stop.Flag().load()) {
            const Clock::time_point now = Clock::now();
            if (now >= end)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            const int step = static_cast<int>(std::clamp<long long>(left, 1, 50));
            if (m_watch.IsOpen()) {
                pollfd ready{m_watch.get(), POLLIN, 0};
                if (::poll(&ready, 1, step) > 0 && Drain())
                    end = std::min(longest, Clock::now() + std::chrono::milliseconds(times.afterReadMs));
            } else {
                platform::SleepMs(step);
            }
            platform::ProcessMessages();
        }
    }

private:
    // Reads the pending events; true when there were any.
    bool Drain()
    {
        bool any = false;
        char events[4096];
        while (::read(m_watch.get(), events, sizeof events) > 0)
            any = true;
        return any;
    }

    const platform::StopSignals m_stop;
    platform::FileDescriptor m_watch;
};

}  // namespace

std::string AdminPageForm(const std::string& action, const std::string& user, const std::string& digest)
{
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<title>" + HtmlEscaped(platform::ApplicationTitle()) + "</title></head>\n"
           "<body onload=\"document.getElementById('account').submit()\">\n"
           "<form id=\"account\" method=\"post\" enctype=\"application/x-www-form-urlencoded\" "
           "accept-charset=\"utf-8\" action=\"" + HtmlEscaped(action) + "\">\n"
           "<input type=\"hidden\" name=\"un\" value=\"" + HtmlEscaped(user) + "\">\n"
           "<input type=\"hidden\" name=\"pw\" value=\"" + HtmlEscaped(digest) + "\">\n"
           "<p><input type=\"submit\" value=\"Open the administration page\"></p>\n"
           "</form>\n"
           "</body></html>\n";
}

bool OpenAdminPage(const OrvanServer& server, const AdminPageTimes& times)
{
    const AccountRecord& account = server.Account();
    PageFile page;
    if (!page.Write(AdminPageForm(server.AdminPageAddress(), account.userName, account.password)))
        return false;
    PageWatch watch(page.Path());
    if (!platform::ShellOpen(page.Path(), "/"))
        return false;
    watch.WaitUntilRead(times);
    return true;
}

}  // namespace server
