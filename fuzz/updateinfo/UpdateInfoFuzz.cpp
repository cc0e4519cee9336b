// Any bytes as the update information file (Updater::IsNewerVersion) and as
// the settings file whose "Updater" section holds the weekly check
// (IsAutoCheckDue, UpdateAddress).
//
// Properties:
//  - the offered version is newer exactly when "Vers" has four parts, read as
//    C atol reads them, and the first part that differs from the program's
//    own version is the larger; only then are the setup address and its
//    checksum taken, from "Url" and "Sha256";
//  - the weekly check records the time when none is recorded, is never due
//    with "AutoCheck" 0, and otherwise is due exactly when the recorded time
//    lies a whole week or more away;
//  - the update address is "UpdateUrl" or the default.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "core/update/Updater.h"
#include "core/update/FileVersionInfo.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using fuzzsupport::Check;

namespace {

class NoWindow : public update::UpdateWindow {
public:
    std::string CheckText() override { return {}; }
    void SetCheckText(const std::string&) override {}
    void SetButtonsEnabled(bool) override {}
    void PostProgress(int) override {}
    void CloseWindow() override {}
};

// The program's own version, as the updater reads it.
std::vector<std::int64_t> OwnVersion()
{
    update::FileVersionInfo info;
    Check(info.ReadVersion(platform::ProgramPath()), "the fuzz program carries a version");
    return {info.Major(), info.Minor(), info.Release(), info.Build()};
}

// The offered version's parts: split at every ".", each read as atol reads it.
std::vector<std::int64_t> Parts(const std::string& version)
{
    std::vector<std::int64_t> parts;
    std::string part;
    for (char c : version + ".") {
        if (c == '.') {
            parts.push_back(common::Atol(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    return parts;
}

void CheckUpdateInformation(const std::string& path, const std::string& bytes)
{
    static const std::vector<std::int64_t> own = OwnVersion();
    fuzzsupport::WriteFile(path, bytes);
    const platform::IniFile info(path);
    const std::string name = platform::ProgramFileName();
    const std::string section = name.substr(0, name.find(".exe"));
    const std::vector<std::int64_t> offered = Parts(info.ReadString(section, "Vers", "1.0.0.0"));
    bool newer = false;
    if (offered.size() >= 4)
        for (int i = 0; i < 4; ++i)
            if (offered[i] != own[i]) {
                newer = offered[i] > own[i];
                break;
            }

    NoWindow window;
    update::Updater updater(window, path + ".settings");
    updater.SetTargetFile(path);
    updater.SetAddress("\x01unchanged");
    Check(updater.IsNewerVersion() == newer, "newer exactly when the first differing part is larger");
    if (newer) {
        Check(updater.Address() == info.ReadString(section, "Url", ""), "a newer version names its setup address");
        Check(updater.ExpectedSha256() == common::LowerAscii(common::Trim(info.ReadString(section, "Sha256", ""))),
              "a newer version names its checksum");
    } else {
        Check(updater.Address() == "\x01unchanged", "no newer version keeps the address");
    }
}

void CheckWeeklyRule(const std::string& path, const std::string& bytes)
{
    fuzzsupport::WriteFile(path, bytes);
    const double now = 46000.5;
    platform::IniFile file(path);
    const bool recorded = file.KeyExists(update::kUpdaterSection, update::kLastCheckKey);
    const std::int32_t autoCheck = file.ReadInteger(update::kUpdaterSection, update::kAutoCheckKey, 1);
    const bool due = update::IsAutoCheckDue(path, now);
    // A file that cannot be read as text is never written: then nothing is
    // recorded, and the check counts as made now.
    const bool writable = file.KeyExists(update::kUpdaterSection, update::kLastCheckKey);
    Check(writable || fuzzsupport::ReadFile(path) == bytes, "the check time is recorded, or the file left alone");
    if (!recorded && writable)
        Check(update::ParseDayNumber(file.ReadString(update::kUpdaterSection, update::kLastCheckKey, "")) == now,
              "the first check records now");
    const double last =
        writable ? update::ParseDayNumber(file.ReadString(update::kUpdaterSection, update::kLastCheckKey, "")) : now;
    Check(std::isfinite(last), "a recorded time reads as a number");
    Check(due == (autoCheck != 0 && std::fabs(now - last) >= 7), "due exactly a whole week away");

    update::MarkUpdateChecked(path, now + 1);
    if (writable)
        Check(update::ParseDayNumber(file.ReadString(update::kUpdaterSection, update::kLastCheckKey, "")) == now + 1,
              "a marked check reads back");
    const std::string address = update::UpdateAddress(path);
    Check(address == file.ReadString(update::kUpdaterSection, update::kUpdateUrlKey, update::kDefaultUpdateAddress),
          "the update address is the settings' or the default");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = fuzzsupport::ScratchFolder("updateinfo");
    static fuzzsupport::SilentBoxes boxes;
    platform::InstallMessageBoxes(&boxes);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckUpdateInformation(folder + "Update.inf", bytes);
    CheckWeeklyRule(folder + "settings.ini", bytes);
    return 0;
}
