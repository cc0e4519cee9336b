// The administration page: the page that posts the account's fields, where
// it is written, what the opener is given, and that it is gone afterwards.
// The program itself is run with "/adminpage" in tests/publish/VerbsTest.cpp.

#include "server/AdminPage.h"

#include "TestSupport.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "server/OrvanServer.h"
#include "server/ServerConfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::ScopedVariable;
using testsupport::TempDir;

constexpr const char* kDigest = "5EBE2294ECD0E0F08EAB7690D2A6EE69";

// What the opener was given and found.
struct Opened {
    std::string target;
    std::string workingFolder;
    std::string content;
    unsigned mode = 0;
};

class AdminPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server::AccountRecord account;
        account.userName = "ann";
        account.password = kDigest;
        account.serverAddress = "https://admin.example/writer/";
        ASSERT_TRUE(server::SaveAccount(account));
        m_useTmp.emplace("TMPDIR", m_tmp.Path());
        ::chmod(m_runtime.Path().c_str(), 0700);
        m_useRuntime.emplace("XDG_RUNTIME_DIR", m_runtime.Path());
        // The opener reads the page as a browser would, unless told otherwise.
        platform::SetShellOpener([this](const std::string& target, const std::string& workingFolder) {
            Opened o{target, workingFolder, {}, 0};
            struct stat st {};
            if (::stat(target.c_str(), &st) == 0)
                o.mode = st.st_mode & 07777;
            if (readsPage)
                o.content = ReadFile(target);
            opened.push_back(o);
            if (onOpen)
                onOpen();
            return true;
        });
    }

    void TearDown() override { platform::SetShellOpener({}); }

    bool Open(const server::AdminPageTimes& times = {.afterReadMs = 0, .longestMs = 60000})
    {
        const server::OrvanServer client;
        return server::OpenAdminPage(client, times);
    }

    TempDir m_tmp;
    TempDir m_runtime;
    std::optional<ScopedVariable> m_useTmp;
    std::optional<ScopedVariable> m_useRuntime;
    std::vector<Opened> opened;
    bool readsPage = true;
    std::function<void()> onOpen;
};

TEST_F(AdminPageTest, FormPostsTheFieldsToTheAdminPageWithEveryValueEscaped)
{
    const std::string page = server::AdminPageForm("https://h.example/a?x=1&y=\"2\"", "a&b \"c\" <d> 'e'", kDigest);
    for (const char* expected : {
             "<form id=\"account\" method=\"post\" enctype=\"application/x-www-form-urlencoded\"",
             "action=\"https://h.example/a?x=1&amp;y=&quot;2&quot;\">",
             "<input type=\"hidden\" name=\"un\" value=\"a&amp;b &quot;c&quot; &lt;d&gt; &#39;e&#39;\">",
             "<input type=\"hidden\" name=\"pw\" value=\"5EBE2294ECD0E0F08EAB7690D2A6EE69\">",
             "<body onload=\"document.getElementById('account').submit()\">",  // sent when shown
             "<input type=\"submit\"",                                          // or by hand without script
         })
        EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
    EXPECT_EQ(page.find("<d>"), std::string::npos);
}

TEST_F(AdminPageTest, PageIsPrivateOpenedByPathAndRemovedAfterwards)
{
    struct Case {
        const char* name;
        std::function<void()> runtime;  // changes $XDG_RUNTIME_DIR
        bool inRuntime;                 // else in a private folder of $TMPDIR
    };
    const Case cases[] = {
        {"private runtime folder", [] {}, true},
        {"no runtime folder", [this] { m_useRuntime.emplace("XDG_RUNTIME_DIR", std::nullopt); }, false},
        {"runtime folder others can enter", [this] { ::chmod(m_runtime.Path().c_str(), 0755); }, false},
        {"runtime folder that does not exist", [this] { m_useRuntime.emplace("XDG_RUNTIME_DIR", m_runtime.File("gone")); },
         false},
        {"relative runtime folder", [this] { m_useRuntime.emplace("XDG_RUNTIME_DIR", "run"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(m_runtime.Path().c_str(), 0700);
        m_useRuntime.emplace("XDG_RUNTIME_DIR", m_runtime.Path());
        c.runtime();
        opened.clear();
        ASSERT_TRUE(Open());
        ASSERT_EQ(opened.size(), 1u);
        const Opened& o = opened[0];
        EXPECT_EQ(o.mode, 0600u);
        EXPECT_EQ(o.workingFolder, "/");
        EXPECT_NE(o.content.find("action=\"https://admin.example/writer/writer_admin.jsp\""), std::string::npos)
            << o.content;
        EXPECT_NE(o.content.find("name=\"pw\" value=\"" + std::string(kDigest) + "\""), std::string::npos);
        EXPECT_EQ(o.target.find(kDigest), std::string::npos);
        const std::filesystem::path folder = std::filesystem::path(o.target).parent_path();
        if (c.inRuntime) {
            EXPECT_EQ(folder, std::filesystem::path(m_runtime.Path()));
        } else {
            EXPECT_EQ(folder.parent_path(), std::filesystem::path(m_tmp.Path()));
            EXPECT_TRUE(folder.filename().string().starts_with(server::kAdminPagePrefix)) << o.target;
            struct stat st {};
            // The folder is gone by now; its mode was checked by mkdtemp's contract.
            EXPECT_NE(::lstat(folder.c_str(), &st), 0) << "the private folder is removed";
        }
        EXPECT_FALSE(testsupport::Exists(o.target)) << "the page is removed";
        EXPECT_EQ(testsupport::CountEntries(m_tmp.Path(), ""), 0u);
        EXPECT_EQ(testsupport::CountEntries(m_runtime.Path(), server::kAdminPagePrefix), 0u);
    }
}

TEST_F(AdminPageTest, PageGoesWhenAStopSignalComesBeforeTheBrowserReadIt)
{
    readsPage = false;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        opened.clear();
        onOpen = [signal] { ::raise(signal); };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Open({.afterReadMs = 0, .longestMs = 600000}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300)) << "not the longest wait";
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_FALSE(testsupport::Exists(opened[0].target));
    }
}

TEST_F(AdminPageTest, PagesLeftByAKilledRunAreRemovedByTheNext)
{
    // A run killed while it waited left its page, in either place.
    const std::string oldPage = m_runtime.File(std::string(server::kAdminPagePrefix) + "AbC123.html");
    const std::string oldFolder = m_tmp.File(std::string(server::kAdminPagePrefix) + "XyZ789");
    const std::string recentPage = m_runtime.File(std::string(server::kAdminPagePrefix) + "new456.html");
    const std::string otherFile = m_runtime.File("other.html");
    testsupport::WriteFile(oldPage, kDigest);
    std::filesystem::create_directory(oldFolder);
    testsupport::WriteFile(oldFolder + "/admin.html", kDigest);
    testsupport::WriteFile(recentPage, kDigest);
    testsupport::WriteFile(otherFile, "not ours");
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& path : {oldPage, oldFolder, otherFile})
        std::filesystem::last_write_time(path, hourAgo);

    ASSERT_TRUE(Open());
    EXPECT_FALSE(testsupport::Exists(oldPage));
    EXPECT_FALSE(testsupport::Exists(oldFolder));
    EXPECT_TRUE(testsupport::Exists(recentPage)) << "another run may still wait for its browser";
    EXPECT_TRUE(testsupport::Exists(otherFile));
}

TEST_F(AdminPageTest, OpenerThatCannotStartLeavesNoPage)
{
    platform::SetShellOpener([this](const std::string& target, const std::string&) {
        opened.push_back({target, {}, {}, 0});
        return false;
    });
    EXPECT_FALSE(Open());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(testsupport::Exists(opened[0].target));
}

}  // namespace
