#include "platform/Shell.h"

#include <mutex>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

std::mutex g_lock;
ShellOpener g_opener;

}  // namespace

int StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? static_cast<int>(pid) : -1;
}

bool ShellOpen(const std::string& target, const std::string& workingFolder)
{
    ShellOpener opener;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        opener = g_opener;
    }
    if (opener)
        return opener(target, workingFolder);
    // "--" is not understood by xdg-open; a target that starts with "-" is
    // made a path so it cannot be taken for an option.
    std::string safe = target;
    if (!safe.empty() && safe.front() == '-')
        safe = "./" + safe;
    const int pid = StartProgram("xdg-open", {safe}, workingFolder);
    if (pid <= 0)
        return false;
    // Reap it in the background so it does not linger as a zombie.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

void SetShellOpener(ShellOpener opener)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_opener = std::move(opener);
}

}  // namespace platform
