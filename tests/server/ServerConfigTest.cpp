#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"

#include "platform/Ini.h"
#include "platform/Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace server;
using testsupport::TempDir;

TEST(ServerConfig, PublisherTextsFromTheIdentity)
{
    const struct {
        const char* identity;
        std::int64_t number;
        const char* name;
        const char* display;
    } cases[] = {
        {"Acme Books ID123", 123, "Acme Books ", ""},
        {"Acme Books (trade) ID123", 123, "Acme Books (trade) ", "Acme Books"},
        {"sales[AT]acme.com ID7", 7, "sales@acme.com ", ""},
        {"No number here", 0, "No number h", ""},
        {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PublisherNumber(c.identity), c.number) << c.identity;
        EXPECT_EQ(PublisherName(c.identity), c.name) << c.identity;
        EXPECT_EQ(PublisherDisplayName(c.identity), c.display) << c.identity;
    }
}

TEST(ServerConfig, StoredPasswordRoundTrips)
{
    const struct {
        const char* password;
        const char* stored;
    } cases[] = {
        {"", ""},
        {"secret", "0VmcjV2c"},              // Base64 "c2VjcmV0" written backwards
        {"p\xC3\xA4ss", "ss\xC3\xA4p"},      // beyond ASCII: the text itself, backwards by character
        {"\xF0\x9F\x94\x91k\xC3\xA9", "\xC3\xA9k\xF0\x9F\x94\x91"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredPassword(c.password), c.stored);
        EXPECT_EQ(PasswordFromStored(StoredPassword(c.password)), c.password);
    }
    // A value that is not Base64 once reversed is taken reversed.
    EXPECT_EQ(PasswordFromStored("!dlrow"), "world!");
    // Carried over from Windows: Windows-1252 bytes backwards ("Kühl1"), and
    // the byte-wise reversal earlier versions wrote for UTF-8 text.
    EXPECT_EQ(PasswordFromStored("1lh\xFCK"), "K\xC3\xBChl1");
    EXPECT_EQ(PasswordFromStored("ss\xA4\xC3p"), "p\xC3\xA4ss");
}

TEST(ServerConfig, ConnectionSectionRoundTripWithDefaults)
{
    TempDir dir;
    const std::string file = dir.File("jxdwriter.ini");
    const ConnectionSettings empty = LoadConnectionSettings(file);
    EXPECT_EQ(empty.connectionType, 0);
    EXPECT_EQ(empty.proxyPort, 0);
    EXPECT_EQ(empty.proxyPassword, "");

    ConnectionSettings s;
    s.connectionType = 1;
    s.proxyAddress = "proxy.example";
    s.proxyPort = 3128;
    s.proxyAuthentication = 1;
    s.proxyUserName = "bob";
    s.proxyPassword = "pa ss";
    s.scriptAddress = "http://wpad/proxy.pac";
    ASSERT_TRUE(SaveConnectionSettings(file, s));
    const platform::IniFile ini(file);
    EXPECT_EQ(ini.KeyNames("Connection"),
              (std::vector<std::string>{"cType", "ProxServ", "ProxPort", "ProxAuthen", "ProxUser", "PACFile", "ProxPass"}));
    EXPECT_NE(ini.ReadString("Connection", "ProxPass", ""), "pa ss");
    const ConnectionSettings back = LoadConnectionSettings(file);
    EXPECT_EQ(back.connectionType, 1);
    EXPECT_EQ(back.proxyAddress, "proxy.example");
    EXPECT_EQ(back.proxyPort, 3128);
    EXPECT_EQ(back.proxyAuthentication, 1);
    EXPECT_EQ(back.proxyUserName, "bob");
    EXPECT_EQ(back.proxyPassword, "pa ss");
    EXPECT_EQ(back.scriptAddress, "http://wpad/proxy.pac");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds a password
}

TEST(ServerConfig, AnyNonZeroAuthenticationReadsAsSet)
{
    TempDir dir;
    testsupport::WriteFile(dir.File("s.ini"), "[Connection]\nProxAuthen=5\ncType=2\n");
    const ConnectionSettings s = LoadConnectionSettings(dir.File("s.ini"));
    EXPECT_EQ(s.proxyAuthentication, 1);
    EXPECT_EQ(s.connectionType, 2);
}

TEST(ServerConfig, SettingsFileIsNamedAfterTheProgram)
{
    EXPECT_EQ(SettingsFilePath(), platform::WriterDataFolder() + "jxdwriter.ini");
    const std::string saved = platform::ProgramPath();
    platform::SetProgramPath("/opt/w");
    EXPECT_EQ(SettingsFilePath(), platform::WriterDataFolder() + "w.ini");
    platform::SetProgramPath(saved);
}

TEST(ServerConfig, AccountFileIsPrivateAndRoundTrips)
{
    AccountRecord missing;
    ::unlink(AccountFilePath().c_str());
    EXPECT_FALSE(LoadAccount(missing));
    // It names the file and the installed manual page, nothing the package does not install.
    for (const std::string& says : {std::string("No publisher account is set up"), AccountFilePath(),
                                    std::string("\"man jxdwriter\", section PUBLISHER ACCOUNT")})
        EXPECT_NE(NoAccountMessage().find(says), std::string::npos) << says << " in: " << NoAccountMessage();
    EXPECT_EQ(NoAccountMessage().find("README"), std::string::npos) << NoAccountMessage();

    AccountRecord a;
    a.userName = "acme";
    a.password = "5EBE2294ECD0E0F08EAB7690D2A6EE69";
    a.serverAddress = "https://127.0.0.1:8443/admin";
    a.publisherIdentity = "Acme (books) ID42";
    a.responseKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    ASSERT_TRUE(SaveAccount(a));
    struct stat st {};
    ASSERT_EQ(::stat(AccountFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AccountRecord b;
    ASSERT_TRUE(LoadAccount(b));
    EXPECT_EQ(b.userName, a.userName);
    EXPECT_EQ(b.password, a.password);
    EXPECT_EQ(b.serverAddress, a.serverAddress);
    EXPECT_EQ(b.publisherIdentity, a.publisherIdentity);
    EXPECT_EQ(b.responseKey, a.responseKey);
    ::unlink(AccountFilePath().c_str());
}

// An account file that cannot be read is not replaced by a save that would
// hold only the written keys: the save fails and the file keeps its bytes
// (here a folder and a file with bytes no text has, which hold for root).
TEST(ServerConfig, AnAccountFileThatCannotBeReadIsNotReplaced)
{
    AccountRecord a;
    a.userName = "acme";
    a.password = "5EBE2294ECD0E0F08EAB7690D2A6EE69";
    ::unlink(AccountFilePath().c_str());
    const char damagedBytes[] = "[Account]\nUserName=acme\nResponseKey=\0\0\x01";
    const std::string damaged(damagedBytes, sizeof damagedBytes - 1);
    testsupport::WriteFile(AccountFilePath(), damaged);
    EXPECT_FALSE(SaveAccount(a));
    EXPECT_EQ(testsupport::ReadFile(AccountFilePath()), damaged);
    ::unlink(AccountFilePath().c_str());

    ASSERT_EQ(::mkdir(AccountFilePath().c_str(), 0700), 0);
    EXPECT_FALSE(SaveAccount(a));
    struct stat st {};
    ASSERT_EQ(::stat(AccountFilePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ::rmdir(AccountFilePath().c_str());
}

TEST(ServerConfig, ProgramVersionTextComesFromTheProgramFile)
{
    // The tests point the program path at build/bin/jxdwriter when it exists;
    // every file the build makes carries the same version.
    const std::string saved = platform::ProgramPath();
    platform::SetProgramPath("/proc/self/exe");
    EXPECT_EQ(ProgramVersionText(), "1.1.4.424");
    platform::SetProgramPath("/bin/sh");
    EXPECT_EQ(ProgramVersionText(), "");
    platform::SetProgramPath(saved);
}

TEST(ServerConfig, AdminPageAddressHoldsNoCredential)
{
    AccountRecord saved;
    const bool hadAccount = LoadAccount(saved);
    AccountRecord a;
    a.userName = "a&b c";
    a.password = "5EBE2294ECD0E0F08EAB7690D2A6EE69";
    a.serverAddress = "https://127.0.0.1:8443/admin/";
    ASSERT_TRUE(SaveAccount(a));
    {
        OrvanServer server;
        // The user name and the digest go in a form body (AdminPageTest).
        EXPECT_EQ(server.AdminPageAddress(), "https://127.0.0.1:8443/admin/writer_admin.jsp");
    }
    if (hadAccount)
        SaveAccount(saved);
    else
        ::unlink(AccountFilePath().c_str());
}
