/*
 * A window that records what an update check does to it and a fixture that gives each update test
 * its own temporary folder, settings file, static folder and updater. RecordingWindow keeps one
 * mutex over all its state, so the check's worker thread can write while the test thread reads
 * copies. WaitFor polls a condition while pumping the platform message loop. SetUp prepares the
 * certificate authority, redirects TMPDIR, resets the program path, installs the scripted message
 * boxes and only then builds the updater; TearDown undoes these steps in reverse order.
 */
#include "UpdateTestSupport.h"

#include "RefServer.h"

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/Ini.h"
#include "platform/Paths.h"

#include <openssl/sha.h>

#include <chrono>
#include <filesystem>

namespace updatetest {

std::string RecordingWindow::CheckText()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

void RecordingWindow::SetCheckText(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = text;
    // m_text is the current text returned by CheckText; m_texts is the full history that tests
    // compare against.
    m_texts.push_back(text);
}

void RecordingWindow::SetButtonsEnabled(bool enabled)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_buttons.push_back(enabled);
}

void RecordingWindow::PostProgress(int percent)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_progress.push_back(percent);
    }
    // The callback runs outside the lock, so it may block or call back into this window
    // (SetCheckText, Texts) from another thread without deadlocking on m_lock.
    if (onProgress)
        onProgress(percent);
}

void RecordingWindow::CloseWindow()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_closed;
}

std::vector<std::string> RecordingWindow::Texts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texts;
}

std::vector<bool> RecordingWindow::Buttons() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_buttons;
}

std::vector<int> RecordingWindow::Progress() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_progress;
}

int RecordingWindow::Closed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed;
}

// m_text is kept, so CheckText still returns the last text after the history is cleared.
void RecordingWindow::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts.clear();
    m_buttons.clear();
    m_progress.clear();
    m_closed = 0;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so a condition that already holds returns true
    // even with a zero timeout. Pumping messages between polls lets work that is posted to the
    // main loop go on during the wait.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        platform::ProcessMessages();
        platform::SleepMs(10);
    }
    return true;
}

platform::MessageRequest ExpectOnlyBox(const platform::ScriptedMessageBoxes& boxes, const std::string& text,
                                       const std::string& caption, platform::MsgIcon icon)
{
    const std::vector<platform::MessageRequest> shown = boxes.Shown();
    EXPECT_EQ(shown.size(), 1u);
    // After a failed count expectation this returns an empty request instead of indexing an empty
    // vector.
    if (shown.empty())
        return {};
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(shown[0].caption, caption);
    EXPECT_EQ(shown[0].icon, icon);
    EXPECT_TRUE(shown[0].topmost);
    return shown[0];
}

std::string Sha256Hex(const std::string& path)
{
    const std::string data = testsupport::ReadFile(path);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // The 32 digest bytes become 64 hexadecimal characters.
    return common::HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void UpdateFixture::SetUp()
{
    // The test authority is made once per program, before the temporary
    // folder of this test is in place, so it outlives it.
    testsupport::RefServer::CertificateAuthorityFile();
    // While the test runs, TMPDIR points at m_tmp, so the updater's temporary files land where
    // TempFiles counts them.
    m_useTmp.emplace("TMPDIR", m_tmp.Path());
    // The version and the update section come from this test program.
    platform::SetProgramPath("");
    m_installedBoxes = std::make_unique<platform::ScopedMessageBoxes>(m_boxes);
    m_updater = std::make_unique<update::Updater>(m_main, m_settings);
}

void UpdateFixture::TearDown()
{
    // The updater goes first, while the scripted boxes and TMPDIR it may still use are in place.
    m_updater.reset();
    m_installedBoxes.reset();
    m_useTmp.reset();
    platform::SetProgramPath(testsupport::BinFolder() + "/jxdwriter");
}

void UpdateFixture::UseUpdateAddress(const std::string& address)
{
    // Writes to the same settings file the updater was constructed with, so the next check reads
    // these values.
    platform::IniFile settings(m_settings);
    settings.WriteString(update::kUpdaterSection, update::kUpdateUrlKey, address);
    settings.WriteString(update::kUpdaterSection, update::kCertificateFileKey,
                         testsupport::RefServer::CertificateAuthorityFile());
}

std::string UpdateFixture::WriteStatic(const std::string& relativePath, const std::string& data)
{
    const std::string path = m_static.File(relativePath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::WriteFile(path, data);
    return path;
}

std::string UpdateFixture::WriteInstaller(const std::string& relativePath)
{
    return WriteStatic(relativePath, "#!/bin/sh\necho installed > '" + m_marker + "'\n");
}

std::size_t UpdateFixture::TempFiles() const
{
    // Counts the entries with either prefix at the top of m_tmp.
    return testsupport::CountEntries(m_tmp.Path(), "upw_") +
           testsupport::CountEntries(m_tmp.Path(), update::kUpdateFolderPrefix);
}

void UpdateFixture::RunCheck()
{
    // A failed ASSERT here returns only from RunCheck, and the calling test goes on with its later
    // checks.
    ASSERT_TRUE(m_updater->StartCheck());
    m_updater->WaitForCheck();
}

}  // namespace updatetest
