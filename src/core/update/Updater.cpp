/*
 * Runs the program's update check. StartCheck starts a thread that runs UpdateCheck, which
 * disables the windows' buttons. The update information file is downloaded into a private
 * temporary folder through DownloadToFile with a size limit, and its offered version is compared
 * with the running program's. The user is asked, and the setup program is downloaded, checked
 * against the SHA-256 from the information and started through a shell before the windows close.
 * The download and the window side share m_busy, m_abortRequested, m_progress and m_result:
 * StopForClose and the destructor request an abort and then wait for the download and the check
 * thread to end. The last-check time and the automatic-check flag of the settings file decide when
 * the automatic offer comes up.
 */
#include "core/update/Updater.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"
#include "platform/Shell.h"
#include "core/server/TransferOptions.h"
#include "core/update/FileVersionInfo.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace update {
namespace {

constexpr const char* kAutoUpdaterCaption = "Auto Updater";
constexpr const char* kCheckingText = "Checking for updates...";
constexpr const char* kDownloadingText = "Downloading updates please wait...";
constexpr const char* kInstallingText = "Done. Installing application...";
constexpr const char* kNewVersionLaterText = "There is a new version available. Please update.";
constexpr const char* kCurrentVersionText =
    "Update check complete.  You are on the current version - no update is required.";
constexpr const char* kNotVerifiedText =
    "The downloaded update could not be verified, so it has not been installed.\n"
    "Please try again later.";
constexpr const char* kPackageManagerText = "Please install it with the system's package manager";
constexpr const char* kAbortQuestion = "Are you sure you wan't to abort?";
constexpr const char* kAbortCaption = "Update in progress";
constexpr const char* kAbortingText = "Aborting...";

// A download whose reads keep failing is given up after this many new tries.
constexpr int kMaxReadRetries = 3;

std::string NewVersionQuestion()
{
    return "There is a new version of " + platform::ApplicationTitle() +
           " available.\n Whould you like to download and install the new version now?";
}

// What a check says when the package manager installs the newer version.
std::string PackagedVersionText(const std::string& version, const std::string& package)
{
    std::string text = "Version " + version + " of " + platform::ApplicationTitle() +
                       " is available.\nThis copy was installed with the system's package manager, which also "
                       "installs its updates. " + kPackageManagerText;
    if (!package.empty())
        text += " (package " + package + ")";
    return text + ".";
}

std::string PackagedStatusText(const std::string& version)
{
    return "Version " + version + " is available. " + kPackageManagerText + ".";
}

std::string AutoCheckQuestion()
{
    return "Would you like to check for new " + platform::ApplicationTitle() + " updates?";
}

// Every read and write of the updater keys goes through this, so the settings file is always
// opened with owner-only access.
platform::IniFile SettingsIni(const std::string& settingsFile)
{
    return platform::IniFile(settingsFile, platform::IniFile::Access::OwnerOnly);
}

// The update information's section: the program's file name up to a ".exe"
// in it (exact case), which a program file here does not have.
std::string UpdateSectionName()
{
    const std::string name = platform::ProgramFileName();
    // find gives npos when there is no ".exe", and substr(0, npos) keeps the whole name:
    // "viewer.exe" gives "viewer", and "viewer" stays "viewer".
    return name.substr(0, name.find(".exe"));
}

// Creates the target afresh: whatever was at the name is removed first and
// the new file is made exclusively, so a link at the name is never followed.
int CreateTarget(const std::string& path)
{
    platform::RemoveFile(path);
    // O_EXCL makes the open fail if something appears at the name again between the removal and
    // the open; the -1 it then gives is reported by DownloadToFile as a file that could not be
    // written.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Runs `program` with `arguments`, its standard error dropped; gives its exit
// status (-1 when it could not be run) and its standard output.
int RunForOutput(const std::string& program, const std::vector<std::string>& arguments, std::string& output)
{
    int pipeEnds[2];
    // The read end keeps O_CLOEXEC in the child; the copy that dup2 makes onto standard output
    // does not carry the flag, so only that copy reaches the program.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    // argv[0] is the program name; posix_spawnp takes char* const*, and the strings are not
    // changed.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH, so "dpkg-query" needs no folder.
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    const platform::FileDescriptor reading(pipeEnds[0]);
    if (spawned != 0)
        return -1;
    char buffer[4096];
    // Reads until end-of-file, retrying on EINTR; any other read error stops reading, but the
    // child is still waited for.
    for (ssize_t got; (got = ::read(reading.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    // The child is always reaped, also after a read error, so it does not stay behind as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, the same as one that could not be run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the setup program and deletes it and its private folder once it has
// ended. A small shell waits for it, so they go away even after this program
// has closed; the paths are handed over as arguments, never as part of the
// command. The folder is the shell's from here on.
void StartSetupProgram(const std::string& path, platform::PrivateFolder& folder)
{
    ::chmod(path.c_str(), 0700);
    // In the shell, $1 is the setup path and $2 the folder, after the argument that becomes $0.
    // The setup's exit status is kept as the shell's own.
    static const char* kRunThenDelete = "\"$1\"; status=$?; rm -f -- \"$1\"; rmdir -- \"$2\"; exit $status";
    const int pid =
        platform::StartProgram("/bin/sh", {"-c", kRunThenDelete, "jxdwriter-setup", path, folder.Path()}, "/");
    if (pid <= 0)
        return;  // the folder goes with the check
    folder.Release();
    // A detached thread reaps the shell; it holds only the pid, so it may outlive the Updater.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
}

}  // namespace

// One download: the curl callbacks' view of the transfer.
struct DownloadSession {
    Updater& updater;
    CURL* curl;
    int fd;
    // Read only once, on the first chunk (lengthRead), because the header value does not change
    // during the transfer.
    curl_off_t length = -1;  // announced length; -1 until known or when none
    bool lengthRead = false;
    curl_off_t received = 0;
    int posted = -1;  // the percentage last posted
    // Counts every chunk accepted against the size limit, whether or not a length was announced;
    // received counts only while a length is known.
    std::int64_t written = 0;
    bool writeFailed = false;
    bool tooLarge = false;

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* s = static_cast<DownloadSession*>(user);
        // Returning anything other than this count, here 0, makes curl end the transfer with a
        // write error.
        const std::size_t bytes = size * count;
        if (s->updater.AbortRequested())
            return 0;
        // A server that sends no length is stopped here, before the limit is
        // passed; one that does is refused by curl before anything arrives.
        const std::int64_t limit = s->updater.SizeLimit();
        // The subtraction cannot go negative, because written never passes limit. For example,
        // with limit 1000 and written 900, a chunk of 200 exceeds the 100 left, so tooLarge is
        // set.
        if (limit > 0 && static_cast<std::uint64_t>(bytes) > static_cast<std::uint64_t>(limit - s->written)) {
            s->tooLarge = true;
            return 0;
        }
        // Counted before the write, so a chunk that fails to write still counts as written.
        s->written += static_cast<std::int64_t>(bytes);
        if (!platform::WriteAll(s->fd, data, bytes)) {
            s->writeFailed = true;
            return 0;
        }
        if (!s->lengthRead) {
            curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &s->length);
            s->lengthRead = true;
        }
        if (s->length > 0) {
            s->received += static_cast<curl_off_t>(bytes);
            // For example, 512 of 2048 bytes gives 25. The cap keeps the value at 100 when more
            // arrives than was announced.
            const int percent = static_cast<int>(std::min<curl_off_t>(100, s->received * 100 / s->length));
            s->updater.m_progress.store(percent);
            // One message per percentage: the window shows nothing new in between.
            UpdateWindow* window = s->updater.ProgressWindow();
            if (window && percent != s->posted) {
                s->posted = percent;
                window->PostProgress(percent);
            }
        } else {
            // -1 marks an unknown length; both progress texts show "Done." for it.
            s->updater.m_progress.store(-1);
        }
        return bytes;
    }

    // Lets an abort stop a transfer that is waiting for data.
    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // curl calls this also while no data arrives, because CURLOPT_NOPROGRESS is set to 0; a
        // nonzero return aborts the transfer.
        return static_cast<DownloadSession*>(user)->updater.AbortRequested() ? 1 : 0;
    }
};

// For example, 42 gives "Downloading updates please wait... (42%)"; 100 or -1 gives "Done.".
std::string MainWindowProgressText(int percent)
{
    if (percent >= 100 || percent < 0)
        return "Done.";
    return std::string(kDownloadingText) + " (" + std::to_string(percent) + "%)";
}

std::string AboutBoxProgressText(int percent)
{
    if (percent >= 100 || percent < 0)
        return "Done.";
    return "Downloading updates please wait (" + std::to_string(percent) + "%)...";
}

// Takes the first free name among upw_.tmp, upw_1.tmp, upw_2.tmp, and so on. It only checks what
// exists now; CreateTarget removes whatever is at the name anyway.
std::string UpdateTempFileName(const std::string& folder)
{
    std::string name = folder + "/upw_.tmp";
    for (int n = 1; platform::PathExists(name); ++n)
        name = folder + "/upw_" + std::to_string(n) + ".tmp";
    return name;
}

std::string SetupFileName(const std::string& tempFileName)
{
    const std::string folder = platform::FolderOf(tempFileName);
    // For example, "/f/upw_2.tmp" becomes "upw_2.tmp.exe", and removing ".tmp" in any letter case
    // leaves "upw_2.exe" in the same folder.
    const std::string name = common::ReplaceAllNoCase(platform::NameOf(tempFileName) + ".exe", ".tmp", "");
    return folder.empty() ? name : folder + "/" + name;
}

double CurrentDayNumber()
{
    using namespace std::chrono;
    const std::time_t now = system_clock::to_time_t(system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    // The local calendar date is counted in whole days from 30 December 1899; 31 December 1899 at
    // noon gives 1.5.
    const sys_days epoch = year{1899} / December / 30;
    const double days = static_cast<double>((sys_days(date) - epoch).count());
    // The time of day as a fraction: 18:00:00 adds 64800 / 86400 = 0.75.
    return days + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

std::string DayNumberText(double dayNumber)
{
    std::array<char, 64> text{};
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), dayNumber, std::chars_format::general, 15);
    // Up to 15 significant digits in general format; "0" if the conversion fails.
    return error == std::errc() ? std::string(text.data(), end) : std::string("0");
}

double ParseDayNumber(std::string_view text)
{
    std::size_t start = 0;
    // Leading white space (space and tab through carriage return) and one '+' are skipped here,
    // because from_chars accepts neither; " +45000.5x" gives 45000.5.
    while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r')))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // No number, or infinity or NaN, gives 0.
    return error == std::errc() && std::isfinite(value) ? value : 0;
}

bool IsAutoCheckDue(const std::string& settingsFile, double now)
{
    platform::IniFile file = SettingsIni(settingsFile);
    const std::string nowText = DayNumberText(now);
    // On the first call the present moment is written as the last check, so the first automatic
    // check becomes due a week later; this is written even when automatic checks are off.
    if (!file.KeyExists(kUpdaterSection, kLastCheckKey))
        file.WriteString(kUpdaterSection, kLastCheckKey, nowText);
    if (file.ReadInteger(kUpdaterSection, kAutoCheckKey, 1) == 0)
        return false;
    const double last = ParseDayNumber(file.ReadString(kUpdaterSection, kLastCheckKey, nowText));
    // Due once a whole week lies between the two times in either direction, so a clock set back
    // also counts. With last 45000, now 45006.9 gives 0.98, which truncates to 0 (not due), and
    // 45007 gives 1 (due).
    return std::trunc(std::fabs(now - last) / 7) >= 1;
}

void MarkUpdateChecked(const std::string& settingsFile, double now)
{
    // OfferAutomaticCheck calls this before asking, so a declined offer also waits another week.
    SettingsIni(settingsFile).WriteString(kUpdaterSection, kLastCheckKey, DayNumberText(now));
}

std::string UpdateAddress(const std::string& settingsFile)
{
    return SettingsIni(settingsFile).ReadString(kUpdaterSection, kUpdateUrlKey, kDefaultUpdateAddress);
}

std::string FileSha256(const std::string& path)
{
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!file.IsOpen() || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::vector<unsigned char> buffer(64 * 1024);
    for (ssize_t got; (got = ::read(file.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return common::HexText(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string OwningPackage(const std::string& path)
{
    // The database takes its argument as a pattern: a path with pattern
    // characters could match other files.
    if (path.empty() || path.front() != '/' || path.find_first_of("*?[]\\") != std::string::npos)
        return {};
    // With /usr merged, a file the package installed as /bin/ls is reached as
    // /usr/bin/ls, and the database knows only the first name (and the
    // other way round).
    std::vector<std::string> names{path};
    for (const char* folder : {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
        if (common::StartsWith(path, folder))
            names.push_back("/usr" + path);
        else if (common::StartsWith(path, std::string("/usr") + folder))
            names.push_back(path.substr(4));
    }
    for (const std::string& name : names) {
        std::string output;
        // A nonzero exit, as when no package owns the name, moves on to the next name.
        if (RunForOutput("dpkg-query", {"--search", "--", name}, output) != 0)
            continue;
        // "package[, package...]: path"; diversions are noted on lines of their own.
        for (const std::string& line : common::SplitLines(output)) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos && !common::StartsWith(line, "diversion by "))
                return line.substr(0, colon);
        }
    }
    return {};
}

bool IsPackageManaged(const std::string& program, std::string* package)
{
    const std::string owner = OwningPackage(program);
    if (package)
        *package = owner;
    if (!owner.empty())
        return true;
    const std::string folder = platform::FolderOf(program);
    // A program whose folder the effective user cannot write to also counts as managed, with an
    // empty package name; a bare file name is checked in the current folder.
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) != 0;
}

Updater::Updater(UpdateWindow& mainWindow, std::string settingsFile)
    : m_mainWindow(mainWindow), m_settingsFile(std::move(settingsFile))
{
}

Updater::~Updater()
{
    // Abort first, then wait, so the check thread does not go on using this object after it is
    // destroyed.
    RequestAbort();
    WaitForCheck();
}

bool Updater::DownloadOnce(int fd, bool& retry)
{
    // Retrying is offered only for a broken read after the server answered; every other outcome
    // leaves retry false.
    retry = false;
    const server::CurlHandle curl = server::NewCurlHandle();
    if (!curl) {
        m_result = kDownloadFailed;
        return false;
    }
    DownloadSession session{*this, curl.get(), fd};
    CURL* c = curl.get();
    server::SetDownloadOptions(c, m_address, "https", "https",
                               SettingsIni(m_settingsFile).ReadString(kUpdaterSection, kCertificateFileKey, ""));
    // Past every cache, always from the server.
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, "Cache-Control: no-cache"), "Pragma: no-cache"),
        curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DownloadSession::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &session);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &DownloadSession::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &session);
    // Without this curl would never call the transfer-info callback, so an abort could not stop a
    // stalled transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (m_sizeLimit > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_sizeLimit));

    // Reset on each attempt, so a retry starts counting again from 0.
    m_progress.store(0);
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        m_result.clear();
        return true;
    }
    // The causes are checked in this order: an abort wins over every other reason the transfer
    // stopped.
    if (AbortRequested()) {
        m_result = kDownloadAborted;
    } else if (session.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        m_result = kDownloadTooLarge;
    } else if (session.writeFailed) {
        m_result = kDownloadNotWritten;
    } else {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // The server answered, but the body broke off or stalled: a failed read.
        retry = status > 0 && status < 400 &&
                (code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_OPERATION_TIMEDOUT);
        m_result = kDownloadFailed;
    }
    return false;
}

void Updater::DownloadToFile()
{
    bool idle = false;
    // Only one download runs at a time; a second call returns at once and leaves m_result as it
    // was.
    if (!m_busy.compare_exchange_strong(idle, true))
        return;
    try {
        const platform::FileDescriptor file(CreateTarget(m_targetFile));
        if (!file.IsOpen()) {
            m_result = kDownloadNotWritten;
        } else {
            bool retry = false;
            // DownloadOnce runs before the attempt count is checked, so a transfer is tried at
            // most four times: the first try plus three retries.
            for (int attempt = 0; !DownloadOnce(file.get(), retry) && retry && attempt < kMaxReadRetries; ++attempt) {
                // Start over: the file holds what the broken read gave.
                if (::lseek(file.get(), 0, SEEK_SET) != 0 || ::ftruncate(file.get(), 0) != 0) {
                    m_result = kDownloadNotWritten;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        // The exception text becomes the result; m_busy is still cleared below.
        m_result = e.what();
    }
    m_busy.store(false);
}

std::string Updater::InstalledProgram() const
{
    return m_installedProgram.empty() ? platform::ProgramPath() : m_installedProgram;
}

bool Updater::IsNewerVersion()
{
    const platform::IniFile info(m_targetFile);
    const std::string section = UpdateSectionName();
    // The section named after the program holds "Vers", "Url" and "Sha256"; a missing "Vers" reads
    // as 1.0.0.0.
    const std::string version = info.ReadString(section, "Vers", "1.0.0.0");
    std::vector<std::int64_t> offered;
    std::size_t start = 0;
    while (offered.size() < 4) {
        const std::size_t dot = version.find('.', start);
        offered.push_back(common::Atol(std::string_view(version).substr(start, dot - start)));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Fewer than four dotted parts, as in "1.2.3", never counts as newer; parts after the fourth
    // are ignored.
    if (offered.size() < 4)
        return false;

    FileVersionInfo own;
    if (!own.ReadVersion(platform::ProgramPath()))
        return false;
    const std::int64_t current[4] = {own.Major(), own.Minor(), own.Release(), own.Build()};
    for (int part = 0; part < 4; ++part) {
        if (offered[part] == current[part])
            continue;
        if (offered[part] < current[part])
            return false;
        m_offeredVersion = common::Trim(version);
        // The address becomes the setup program's download for the next DownloadToFile, and the
        // hash is lowercased for the comparison in the check.
        m_address = info.ReadString(section, "Url", "");
        m_expectedSha256 = common::LowerAscii(common::Trim(info.ReadString(section, "Sha256", "")));
        return true;
    }
    return false;
}

bool Updater::StartCheck()
{
    if (m_checkRunning.load())
        return false;
    // A finished thread is joined before m_checkThread is assigned again, because assigning to a
    // joinable std::thread ends the program.
    if (m_checkThread.joinable())
        m_checkThread.join();
    m_abortRequested.store(false);
    m_checkRunning.store(true);
    m_checkThread = std::thread([this] {
        UpdateCheck(*this);
        m_checkRunning.store(false);
    });
    return true;
}

void Updater::WaitForCheck()
{
    // Waits while still processing messages until the check thread has finished, then joins it.
    platform::WaitProcessingMessages([this] { return !m_checkRunning.load(); });
    if (m_checkThread.joinable())
        m_checkThread.join();
}

bool Updater::StopForClose()
{
    // A download in progress needs the user's agreement; declining gives false and the close does
    // not go ahead.
    if (Busy()) {
        if (platform::ShowMessage(kAbortQuestion, kAbortCaption, platform::MsgIcon::Information,
                                  platform::MsgButtons::YesNo, false) != platform::MsgResult::Yes)
            return false;
        RequestAbort();
        m_mainWindow.SetCheckText(kAbortingText);
        // Waits until DownloadToFile clears m_busy after the abort.
        platform::WaitProcessingMessages([this] { return !Busy(); });
    }
    if (CheckRunning()) {
        RequestAbort();
        WaitForCheck();
    }
    return true;
}

namespace {

// A check whose update information could not be had says so, unless the
// program is closing.
void TellCheckFailed(const Updater& updater)
{
    if (updater.AbortRequested())
        return;
    // A failed transfer gets the fixed unreachable text; every other result is shown as its own
    // text.
    const std::string text = updater.Result() == kDownloadFailed
                                 ? std::string(kUnreachableText)
                                 : "The update check failed: " + updater.Result();
    platform::ShowMessage(text, kAutoUpdaterCaption, platform::MsgIcon::Warning);
}

// The part of a check between its first and its last window change. Gives
// false when the check must end without the end step: the setup program was
// started and the windows are closing, or its download was aborted.
bool CheckDownloadAndInstall(Updater& updater)
{
    UpdateWindow& main = updater.MainWindow();
    UpdateWindow* about = updater.AboutBox();
    // Never a fixed name in the shared temporary folder: another user could
    // hold it (and so block every update) or have it point elsewhere.
    platform::PrivateFolder folder(platform::TempFolder(), kUpdateFolderPrefix);
    // Without it the target is empty, which fails as a file that cannot be made.
    const std::string infoFile = folder.Valid() ? UpdateTempFileName(folder.Path()) : std::string();
    updater.SetAddress(UpdateAddress(updater.SettingsFile()));
    updater.SetTargetFile(infoFile);
    // Only the information file is limited; the limit is set back to 0 right after, so the setup
    // download has none.
    updater.SetSizeLimit(kMaxUpdateInfoBytes);
    updater.DownloadToFile();
    updater.SetSizeLimit(0);
    // A non-empty result means the information could not be had; true lets UpdateCheck restore the
    // buttons.
    if (!updater.Result().empty()) {
        platform::RemoveFile(infoFile);
        main.SetCheckText("");
        TellCheckFailed(updater);
        return true;
    }
    if (!updater.IsNewerVersion()) {
        platform::ShowMessage(kCurrentVersionText, kAutoUpdaterCaption, platform::MsgIcon::Information);
        main.SetCheckText("");
        platform::RemoveFile(infoFile);
        return true;
    }
    // The package manager keeps track of what it installed: a setup run
    // beside it would leave it with files it does not know.
    std::string package;
    if (IsPackageManaged(updater.InstalledProgram(), &package)) {
        platform::RemoveFile(infoFile);
        main.SetCheckText(PackagedStatusText(updater.OfferedVersion()));
        platform::ShowMessage(PackagedVersionText(updater.OfferedVersion(), package), kAutoUpdaterCaption,
                              platform::MsgIcon::Information);
        return true;
    }
    if (platform::ShowMessage(NewVersionQuestion(), kAutoUpdaterCaption, platform::MsgIcon::Information,
                              platform::MsgButtons::YesNo) != platform::MsgResult::Yes) {
        main.SetCheckText(kNewVersionLaterText);
        platform::RemoveFile(infoFile);
        return true;
    }
    // After this removal "upw_.tmp" can be free again, so the setup may become "upw_.exe" in the
    // same folder.
    platform::RemoveFile(infoFile);

    const std::string setupFile = SetupFileName(UpdateTempFileName(folder.Path()));
    updater.SetTargetFile(setupFile);
    main.SetCheckText(kDownloadingText);
    if (about)
        about->SetCheckText(kDownloadingText);
    updater.DownloadToFile();
    // After an abort, false skips restoring the windows, since they are closing.
    if (updater.AbortRequested()) {
        platform::RemoveFile(setupFile);
        return false;
    }
    // Any other failed setup download ends without a message.
    if (!updater.Result().empty()) {
        platform::RemoveFile(setupFile);
        main.SetCheckText("");
        return true;
    }
    // A missing expected hash rejects the file just as a different one does.
    if (updater.ExpectedSha256().empty() || FileSha256(setupFile) != updater.ExpectedSha256()) {
        platform::RemoveFile(setupFile);
        main.SetCheckText("");
        platform::ShowMessage(kNotVerifiedText, kAutoUpdaterCaption, platform::MsgIcon::Warning);
        return true;
    }

    main.SetCheckText(kInstallingText);
    if (about)
        about->SetCheckText(kInstallingText);
    // If the shell could not be started, the folder and the file in it go away when this function
    // returns; the windows are closed either way.
    StartSetupProgram(setupFile, folder);
    // With the about box open, only the about box is closed; otherwise the main window is.
    if (about) {
        about->SetButtonsEnabled(true);
        about->CloseWindow();
    } else {
        main.CloseWindow();
    }
    return false;
}

}  // namespace

// Runs on the thread StartCheck starts. The about box's text is kept here and put back once the
// check ends normally.
void UpdateCheck(Updater& updater)
{
    UpdateWindow& main = updater.MainWindow();
    UpdateWindow* about = updater.AboutBox();
    main.SetButtonsEnabled(false);
    main.SetCheckText(kCheckingText);
    std::string aboutText;
    if (about) {
        aboutText = about->CheckText();
        about->SetCheckText(kCheckingText);
    }
    if (!CheckDownloadAndInstall(updater))
        return;
    if (about) {
        about->SetCheckText(aboutText);
        about->SetButtonsEnabled(true);
    }
    main.SetButtonsEnabled(true);
}

void OfferAutomaticCheck(Updater& updater, void* owner)
{
    // Progress goes to the main window even when no check is due.
    updater.SetProgressWindow(&updater.MainWindow());
    // Nothing is offered while the program is terminating or before a week has passed since the
    // last check.
    if (platform::IsTerminating() || !IsAutoCheckDue(updater.SettingsFile()))
        return;
    MarkUpdateChecked(updater.SettingsFile());
    if (platform::ShowMessage(AutoCheckQuestion(), platform::ApplicationTitle(), platform::MsgIcon::Question,
                              platform::MsgButtons::YesNo, true, owner) == platform::MsgResult::Yes)
        updater.StartCheck();
}

}  // namespace update
