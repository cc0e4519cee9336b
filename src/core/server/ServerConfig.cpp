/*
 * Reads and writes the writer's configuration through platform::IniFile: the owner-only account
 * file in the data folder, and the "Connection" section of a settings file. It also derives texts
 * from the running program and from the publisher identity. LoadAccount fills an AccountRecord and
 * reports whether it is complete. SettingsFilePath depends on one process-wide name, so
 * SetSettingsProgramName must run before the path is taken. The proxy password passes through
 * StoredPassword on save and PasswordFromStored on load; for an ASCII or UTF-8 password the second
 * undoes the first.
 */
#include "core/server/ServerConfig.h"

#include "common/Base64.h"
#include "common/Text.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Utf.h"
#include "core/update/FileVersionInfo.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace server {
namespace {

// Section name shared by LoadAccount and SaveAccount, so both touch the same keys.
constexpr const char* kAccountSection = "Account";
// Section of the settings file holding the proxy keys; its key names differ from the
// ConnectionSettings fields, e.g. ProxServ for proxyAddress.
constexpr const char* kConnection = "Connection";

// Reverses bytes one by one. StoredPassword applies it only to Base64 output, and
// PasswordFromStored only to text that is ASCII or not UTF-8, so no multi-byte UTF-8 sequence is
// split.
std::string Reversed(std::string_view text)
{
    return std::string(text.rbegin(), text.rend());
}

// Backwards by characters: the UTF-8 sequences stay whole.
std::string ReversedText(std::string_view text)
{
    const std::u16string wide = platform::Utf8ToUtf16(text);
    std::u16string backwards;
    for (std::size_t i = wide.size(); i > 0; --i) {
        const char16_t c = wide[i - 1];
        // Walks the UTF-16 units from the end. A low surrogate (DC00 to DFFF) preceded by a high
        // one (D800 to DBFF) is emitted as the pair in its own order, so U+1F600 (D83D DE00) stays
        // D83D DE00 instead of becoming DE00 D83D.
        if (c >= 0xDC00 && c <= 0xDFFF && i >= 2 && wide[i - 2] >= 0xD800 && wide[i - 2] <= 0xDBFF) {
            backwards += wide[i - 2];
            --i;
        }
        backwards += c;
    }
    return platform::Utf16ToUtf8(backwards);
}

// True when any byte is 128 or above, i.e. the text is not plain ASCII; this picks between the
// Base64 and the reversed-text forms of a password.
bool HasHighByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

}  // namespace

bool AccountRecord::IsComplete() const
{
    // Publisher identity and response key are not required, so an account without them still
    // counts as complete.
    return !userName.empty() && !password.empty() && !serverAddress.empty();
}

std::string AccountFilePath()
{
    return platform::WriterDataFolder() + platform::kAccountFileName;
}

bool LoadAccount(AccountRecord& account)
{
    // Missing keys read as empty, so a missing file gives an empty record and false.
    const platform::IniFile file(AccountFilePath(), platform::IniFile::Access::OwnerOnly);
    account.userName = file.ReadString(kAccountSection, "UserName", "");
    account.password = file.ReadString(kAccountSection, "Password", "");
    account.serverAddress = file.ReadString(kAccountSection, "Server", "");
    account.publisherIdentity = file.ReadString(kAccountSection, "Publisher", "");
    account.responseKey = file.ReadString(kAccountSection, "ResponseKey", "");
    return account.IsComplete();
}

bool SaveAccount(const AccountRecord& account)
{
    platform::IniFile file(AccountFilePath(), platform::IniFile::Access::OwnerOnly);
    // The && chain stops at the first failed write, leaving the later keys as they were in the
    // file.
    return file.WriteString(kAccountSection, "UserName", account.userName) &&
           file.WriteString(kAccountSection, "Password", account.password) &&
           file.WriteString(kAccountSection, "Server", account.serverAddress) &&
           file.WriteString(kAccountSection, "Publisher", account.publisherIdentity) &&
           file.WriteString(kAccountSection, "ResponseKey", account.responseKey);
}

std::string NoAccountMessage()
{
    return "No publisher account is set up on this machine.\n"
           "The account file " + AccountFilePath() +
           " is missing or incomplete. Ask your administration server's operator for the account "
           "file of your publisher account and place it there (see \"man jxdwriter\", section PUBLISHER ACCOUNT).";
}

namespace {
// Process-wide name that stays empty until SetSettingsProgramName is called.
std::string& SettingsProgramName()
{
    static std::string name;
    return name;
}
}  // namespace

void SetSettingsProgramName(const std::string& name)
{
    SettingsProgramName() = name;
}

std::string SettingsFilePath()
{
    std::string path = platform::WriterDataFolder();
    // An empty name falls back to the running program's own file name.
    path += SettingsProgramName().empty() ? platform::ProgramFileName() : SettingsProgramName();
    path += ".ini";
    return path;
}

std::string ProgramVersionText()
{
    update::FileVersionInfo info;
    if (!info.ReadVersion(platform::ProgramPath()))
        return {};
    char text[64];
    // The 64-byte buffer holds four ints of up to 11 characters each plus three dots.
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", info.Major(), info.Minor(), info.Release(), info.Build());
    return text;
}

std::string UserAgentText(const std::string& programVersion)
{
    // An empty version, from an unreadable program file, still gives the prefix alone, "JXDWriter
    // v".
    return "JXDWriter v" + programVersion;
}

std::int64_t PublisherNumber(std::string_view identity)
{
    // The number is the text after the last 'D', so a 'D' earlier in the name does not matter;
    // with no 'D' at all the result is 0.
    const std::size_t d = identity.rfind('D');
    if (d == std::string_view::npos)
        return 0;
    return common::Atol(identity.substr(d + 1));
}

std::string PublisherName(std::string_view identity)
{
    const std::string digits = std::to_string(PublisherNumber(identity));
    // Drops the number's digits plus two more characters from the end: for number 42, the last
    // four characters go. A number that reads as 0 counts as one digit, and an identity no longer
    // than the cut gives an empty name.
    const std::size_t cut = digits.size() + 2;
    const std::string_view name = identity.size() > cut ? identity.substr(0, identity.size() - cut) : std::string_view();
    // "[at]" in any letter case becomes "@" in what remains.
    return common::ReplaceAllNoCase(name, "[at]", "@");
}

std::string PublisherDisplayName(std::string_view identity)
{
    const std::size_t open = identity.rfind('(');
    if (open == std::string_view::npos)
        return {};
    // The part before the last "(" less the one character just before it.
    const std::string_view before = identity.substr(0, open == 0 ? 0 : open - 1);
    // With "(" as the first character the part before it is empty; surrounding whitespace is
    // trimmed from what is left.
    return common::Trim(before);
}

ConnectionSettings LoadConnectionSettings(const std::string& settingsFile)
{
    const platform::IniFile file(settingsFile, platform::IniFile::Access::OwnerOnly);
    ConnectionSettings s;
    // Absent keys give 0: the system's proxy configuration, no port and no authentication.
    s.connectionType = file.ReadInteger(kConnection, "cType", 0);
    // Texts carried over from Windows may be Windows-1252.
    s.proxyAddress = platform::Utf8OrWindows1252(file.ReadString(kConnection, "ProxServ", ""));
    s.proxyPort = file.ReadInteger(kConnection, "ProxPort", 0);
    // Any non-zero stored value becomes 1, matching the 0 or 1 that SaveConnectionSettings writes.
    s.proxyAuthentication = file.ReadInteger(kConnection, "ProxAuthen", 0) != 0 ? 1 : 0;
    s.proxyUserName = platform::Utf8OrWindows1252(file.ReadString(kConnection, "ProxUser", ""));
    s.scriptAddress = platform::Utf8OrWindows1252(file.ReadString(kConnection, "PACFile", ""));
    // The password arrives in its stored form and is decoded here, so the record holds it plain.
    s.proxyPassword = PasswordFromStored(file.ReadString(kConnection, "ProxPass", ""));
    // CAFile is read as raw bytes without the Windows-1252 fallback, and SaveConnectionSettings
    // does not write it.
    s.certificateFile = file.ReadString(kConnection, "CAFile", "");
    return s;
}

bool SaveConnectionSettings(const std::string& settingsFile, const ConnectionSettings& s)
{
    platform::IniFile file(settingsFile, platform::IniFile::Access::OwnerOnly);
    bool ok = file.WriteInteger(kConnection, "cType", s.connectionType);
    // Putting "&& ok" after the write means each key is still attempted after an earlier one has
    // failed; the result is false if any write failed.
    ok = file.WriteString(kConnection, "ProxServ", s.proxyAddress) && ok;
    ok = file.WriteInteger(kConnection, "ProxPort", s.proxyPort) && ok;
    ok = file.WriteInteger(kConnection, "ProxAuthen", s.proxyAuthentication ? 1 : 0) && ok;
    ok = file.WriteString(kConnection, "ProxUser", s.proxyUserName) && ok;
    ok = file.WriteString(kConnection, "PACFile", s.scriptAddress) && ok;
    ok = file.WriteString(kConnection, "ProxPass", StoredPassword(s.proxyPassword)) && ok;
    return ok;
}

std::string StoredPassword(std::string_view password)
{
    // An empty password is stored as an empty text, which PasswordFromStored maps back to empty.
    if (password.empty())
        return {};
    if (HasHighByte(password))
        return ReversedText(password);
    // For an ASCII password: Base64, then reversed. "ab" gives "YWI=", stored as "=IWY".
    return Reversed(common::Base64Encode(password));
}

std::string PasswordFromStored(std::string_view stored)
{
    if (stored.empty())
        return {};
    // A password with letters beyond ASCII is stored as text, backwards: as
    // UTF-8 characters (this program, or a file saved as UTF-16), or as the
    // bytes of Windows-1252 text (a file carried over from Windows).
    if (HasHighByte(stored) && platform::IsUtf8(stored))
        return ReversedText(stored);
    // Undoes StoredPassword's reversal before decoding.
    const std::string forward = Reversed(stored);
    std::string decoded;
    if (!common::Base64Decode(forward, decoded)) {
        // A password stored without encoding. The value itself is a secret
        // and is not repeated here.
        std::cout << "The stored proxy password is not a Base64 encoded string." << std::endl;
        // The un-reversed bytes are returned as text, read as Windows-1252 when they are not
        // UTF-8.
        return platform::Utf8OrWindows1252(forward);
    }
    // The decoded bytes are cut at the first zero byte, so nothing after an embedded NUL is
    // returned.
    const std::size_t zero = decoded.find('\0');
    if (zero != std::string::npos)
        decoded.resize(zero);
    return decoded;
}

}  // namespace server
