#pragma once
// The writer's persistent configuration: the publisher's account on the
// administration server, the settings file in the per-machine data folder,
// the program's version text and the proxy settings ("Connection" section).

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// Who the publisher is on the server. Kept in the account file of the data
// folder, readable by its owner only.
struct AccountRecord {
    std::string userName;
    std::string password;           // uppercase hexadecimal MD5 digest of the chosen password
    std::string serverAddress;      // scheme, host, optional port and base path
    std::string publisherIdentity;  // name ("@" written "[at]"), " ID" and the publisher number
    std::string responseKey;        // Base64 of 32 random bytes; deciphers the server's enciphered answers

    // User name, password and server address are all there.
    bool IsComplete() const;
};

// The proxy used by every administration request.
struct ConnectionSettings {
    std::int32_t connectionType = 0;  // 0: the system's proxy configuration; else the named proxy
    std::string proxyAddress;
    std::int32_t proxyPort = 0;
    std::uint8_t proxyAuthentication = 0;
    std::string proxyUserName;
    std::string proxyPassword;  // plain in memory; stored encoded (StoredPassword)
    std::string scriptAddress;  // proxy configuration script
    // Certificate file of the authority that signed the administration
    // server's certificate, for a server with a private authority; empty: the
    // system's trusted authorities.
    std::string certificateFile;
};

// The account file: "account.ini" in the writer's data folder.
std::string AccountFilePath();
// Reads the account file; false when it is missing or incomplete.
bool LoadAccount(AccountRecord& account);
// Writes the account file (owner-only); false when it cannot be written.
bool SaveAccount(const AccountRecord& account);
// What the user is told when no account is set up.
std::string NoAccountMessage();

// The settings file: the data folder, the program's file name and ".ini".
std::string SettingsFilePath();
// Names the program whose settings file SettingsFilePath gives instead of the
// running one: the command-line program uses the window program's file, so
// both share the settings the window last used and its proxy. Empty: the
// running program's own.
void SetSettingsProgramName(const std::string& name);

// The program's own file version as "%d.%d.%d.%d"; empty when unreadable.
std::string ProgramVersionText();
// The user agent of every request: "JXDWriter v" and the version text.
std::string UserAgentText(const std::string& programVersion);

// Texts derived from the publisher identity.
std::int64_t PublisherNumber(std::string_view identity);
std::string PublisherName(std::string_view identity);
std::string PublisherDisplayName(std::string_view identity);

// "Connection" section.
ConnectionSettings LoadConnectionSettings(const std::string& settingsFile);
bool SaveConnectionSettings(const std::string& settingsFile, const ConnectionSettings& settings);

// The stored form of the proxy password: its Base64 written backwards, or, for
// a password with a byte of 128 or above, the password itself backwards.
std::string StoredPassword(std::string_view password);
std::string PasswordFromStored(std::string_view stored);

}  // namespace server
