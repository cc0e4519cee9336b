#pragma once
// What the update tests share: a window that records what an update check
// did to it, and a fixture with a private temporary folder, a settings file,
// a static folder for the reference server and an updater.

#include "core/update/Updater.h"

#include "TestSupport.h"

#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace updatetest {

// Records every change; safe from the check's worker thread.
class RecordingWindow : public update::UpdateWindow {
public:
    std::string CheckText() override;
    void SetCheckText(const std::string& text) override;
    void SetButtonsEnabled(bool enabled) override;
    void PostProgress(int percent) override;
    void CloseWindow() override;

    // Run on the worker thread after each progress post.
    std::function<void(int)> onProgress;

    std::vector<std::string> Texts() const;
    std::vector<bool> Buttons() const;
    std::vector<int> Progress() const;
    int Closed() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::string m_text;
    std::vector<std::string> m_texts;
    std::vector<bool> m_buttons;
    std::vector<int> m_progress;
    int m_closed = 0;
};

// Waits up to `timeoutMs` for `done`; false when it never came.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Checks that exactly one box was shown, always on top, with this text,
// caption and icon; gives it for further checks.
platform::MessageRequest ExpectOnlyBox(const platform::ScriptedMessageBoxes& boxes, const std::string& text,
                                       const std::string& caption, platform::MsgIcon icon);

// Lowercase hexadecimal SHA-256 of a file's bytes.
std::string Sha256Hex(const std::string& path);

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The update information address and the test authority in the settings file.
    void UseUpdateAddress(const std::string& address);
    // A file of the static folder, folders created as needed; gives its path.
    std::string WriteStatic(const std::string& relativePath, const std::string& data);
    // A setup program that writes "installed" to m_marker; gives its path.
    std::string WriteInstaller(const std::string& relativePath);
    // The update files ("upw_...") and the checks' private folders in the
    // temporary folder.
    std::size_t TempFiles() const;
    // Runs one check to its end.
    void RunCheck();

    testsupport::TempDir m_tmp;  // $TMPDIR while a test runs
    testsupport::TempDir m_static;
    testsupport::TempDir m_work;
    std::string m_settings = m_work.File("writer.ini");
    std::string m_marker = m_work.File("installed.txt");
    platform::ScriptedMessageBoxes m_boxes;
    RecordingWindow m_main;
    std::unique_ptr<update::Updater> m_updater;

private:
    std::optional<testsupport::ScopedVariable> m_useTmp;
    std::unique_ptr<platform::ScopedMessageBoxes> m_installedBoxes;
};

}  // namespace updatetest
