#pragma once
// The automatic update: fetches the update information from the update server,
// compares the version it names with the program's own and, when the publisher
// agrees, downloads the setup program, checks its SHA-256, starts it and has
// the windows closed. A copy that the system's package manager installed is
// the package manager's to update: the check then names the newer version,
// says so, and downloads, runs and closes nothing.
//
// The check runs on a worker thread of its own. It changes windows only
// through UpdateWindow, whose implementations (the main window, the about box)
// carry every change out on the window thread, so this part needs no window
// toolkit.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace update {

// Section and keys of the settings file.
inline constexpr const char* kUpdaterSection = "Updater";
inline constexpr const char* kAutoCheckKey = "AutoCheck";
inline constexpr const char* kLastCheckKey = "LastCheck";
inline constexpr const char* kUpdateUrlKey = "UpdateUrl";
inline constexpr const char* kCertificateFileKey = "CAFile";  // private authority of the update server

inline constexpr const char* kDefaultUpdateAddress = "https://updates.orvanta.example/sealwright/Update.inf";

// Results of a download that did not complete.
inline constexpr const char* kDownloadFailed = "Can't get update data ...";
// What a check says when it cannot get the update information.
inline constexpr const char* kUnreachableText =
    "The update server cannot be reached or did not give the update information, so no newer version could be "
    "looked for.\nPlease check your Internet connection and try again later.";
inline constexpr const char* kDownloadAborted = "Aborted.";
inline constexpr const char* kDownloadNotWritten = "Can't write update data ...";
inline constexpr const char* kDownloadTooLarge = "Update data too large ...";

// The update information is a few lines; an answer above this is refused.
inline constexpr std::int64_t kMaxUpdateInfoBytes = 64 * 1024;

// The private folder a check keeps its files in, under the temporary folder:
// this prefix and six random characters.
inline constexpr const char* kUpdateFolderPrefix = "jxdwriter-update-";

// A window an update check changes. The check calls these from its worker
// thread; an implementation carries each call out on the window thread and
// returns once it is done, except PostProgress, which only posts.
class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;
    // The text a check shows: the main window's status line, the about box's
    // version label.
    virtual std::string CheckText() = 0;
    virtual void SetCheckText(const std::string& text) = 0;
    // The buttons a check blocks: the main window's "Publish" and "About...",
    // the about box's OK.
    virtual void SetButtonsEnabled(bool enabled) = 0;
    // The download progress, 0 to 100, posted to the window's queue.
    virtual void PostProgress(int percent) = 0;
    virtual void CloseWindow() = 0;
};

// How the progress of a download reads in the main window's status line and
// in the about box's version label.
std::string MainWindowProgressText(int percent);
std::string AboutBoxProgressText(int percent);

// `folder` (a check's private folder) followed by "/upw_.tmp", or by
// upw_1.tmp, upw_2.tmp, ... when that exists: the first name no file has.
std::string UpdateTempFileName(const std::string& folder);
// The setup program's name made from such a name: ".exe" appended and every
// ".tmp" of the file name removed, ignoring letter case (upw_.tmp: upw_.exe).
std::string SetupFileName(const std::string& tempFileName);

// Date-times as day numbers: days since 30 December 1899, local time, the
// fraction being the time of day.
double CurrentDayNumber();
// Up to 15 significant digits with "." as the decimal separator.
std::string DayNumberText(double dayNumber);
// C-locale number parse: leading blanks, then as much of a number as there
// is; 0 when there is none.
double ParseDayNumber(std::string_view text);

// The weekly rule of the "Updater" section. The first call on a machine records
// the time and is not due; "AutoCheck" 0 is never due; otherwise due when
// "LastCheck" lies a whole week or more away from now, in either direction.
bool IsAutoCheckDue(const std::string& settingsFile, double now = CurrentDayNumber());
void MarkUpdateChecked(const std::string& settingsFile, double now = CurrentDayNumber());

// The update information address: "UpdateUrl" of the "Updater" section, or the default.
std::string UpdateAddress(const std::string& settingsFile);

// Lowercase hexadecimal SHA-256 of a file; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// Whether the program file at `program` belongs to the system's package
// manager, which alone updates it: its folder is not writable by this user,
// or the package database knows the file. `package` receives the name of the
// package that holds it, when the database names one.
bool IsPackageManaged(const std::string& program, std::string* package = nullptr);
// The package that holds `path` as dpkg's database records it (also under the
// other name of a merged /usr); empty when none does or dpkg is not there.
std::string OwningPackage(const std::string& path);

class Updater {
public:
    // The main window, for its status line and buttons; the settings file,
    // for the update address and the "Updater" section.
    Updater(UpdateWindow& mainWindow, std::string settingsFile);
    // Asks a running check to stop and waits for it.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    UpdateWindow& MainWindow() const { return m_mainWindow; }
    const std::string& SettingsFile() const { return m_settingsFile; }

    // The about box that shows a check started from "/about" (none otherwise),
    // and the window the progress goes to. Set before a check starts.
    UpdateWindow* AboutBox() const { return m_aboutBox; }
    void SetAboutBox(UpdateWindow* box) { m_aboutBox = box; }
    UpdateWindow* ProgressWindow() const { return m_progressWindow; }
    void SetProgressWindow(UpdateWindow* window) { m_progressWindow = window; }

    // What DownloadToFile fetches and where it writes it.
    const std::string& Address() const { return m_address; }
    void SetAddress(std::string address) { m_address = std::move(address); }
    const std::string& TargetFile() const { return m_targetFile; }
    void SetTargetFile(std::string path) { m_targetFile = std::move(path); }
    // The most bytes a download may bring; 0 for no limit. A larger answer
    // fails with kDownloadTooLarge, whether or not the server announced its
    // length, and no more than the limit is written.
    std::int64_t SizeLimit() const { return m_sizeLimit; }
    void SetSizeLimit(std::int64_t bytes) { m_sizeLimit = bytes; }
    // Empty after a complete download, else why it stopped.
    const std::string& Result() const { return m_result; }
    // The setup program's SHA-256 named by the update information.
    const std::string& ExpectedSha256() const { return m_expectedSha256; }
    // The version the update information names ("Vers"), once read.
    const std::string& OfferedVersion() const { return m_offeredVersion; }
    // The program file whose installation decides how a newer version is
    // installed: the running program unless another is named.
    std::string InstalledProgram() const;
    void SetInstalledProgram(std::string path) { m_installedProgram = std::move(path); }

    // Downloads the address into the target file over HTTPS, replacing any
    // file of that name. Does nothing when a download is already busy.
    void DownloadToFile();
    // True when the downloaded update information names a version above the
    // program's own; the address then is the setup program's.
    bool IsNewerVersion();

    // Read by the main window's close; the abort request stops a download
    // before its next chunk and holds until the next check starts.
    bool Busy() const { return m_busy.load(); }
    void RequestAbort() { m_abortRequested.store(true); }
    bool AbortRequested() const { return m_abortRequested.load(); }
    // Last percentage posted; -1 when the server gave no length.
    int Progress() const { return m_progress.load(); }

    // Starts UpdateCheck on a worker thread; false when one is still running.
    bool StartCheck();
    bool CheckRunning() const { return m_checkRunning.load(); }
    // Waits for a running check, letting the window thread process messages.
    void WaitForCheck();

    // The main window's close during a check: asks whether to abort a running
    // download (false: the publisher keeps it, the window stays open), then
    // stops the check.
    bool StopForClose();

private:
    friend struct DownloadSession;
    bool DownloadOnce(int fd, bool& retry);

    UpdateWindow* m_aboutBox = nullptr;
    UpdateWindow* m_progressWindow = nullptr;
    std::string m_address;
    std::string m_targetFile;
    std::int64_t m_sizeLimit = 0;
    std::string m_result;
    std::atomic<bool> m_abortRequested{false};
    std::atomic<int> m_progress{0};
    std::atomic<bool> m_busy{false};

    UpdateWindow& m_mainWindow;
    std::string m_settingsFile;
    std::string m_expectedSha256;
    std::string m_offeredVersion;
    std::string m_installedProgram;
    std::atomic<bool> m_checkRunning{false};
    std::thread m_checkThread;
};

// The worker-thread procedure of a check.
void UpdateCheck(Updater& updater);

// The automatic check when the main window is first shown: when the check is
// due, records its time and asks whether to check; on Yes starts it. `owner`
// is the main window.
void OfferAutomaticCheck(Updater& updater, void* owner);

}  // namespace update
