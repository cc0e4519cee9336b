/*
 * Validates, imports and tests a publisher account file. CheckAccountFile refuses anything but a
 * small regular INI file whose [Account] section has a user, a password and an http(s) server.
 * ImportAccountFile runs that check, then writes the file's bytes unchanged to the account path.
 * TryAccount issues a groups request with messages held. On failure it condenses the server's
 * response into one line through LastFailure.
 */
#include "core/server/AccountFile.h"

#include "common/Text.h"
#include "core/server/OrvanServer.h"
#include "core/server/ServerConfig.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/MessageBox.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace server {
namespace {

// An account file is a few hundred bytes; anything this large is another file.
constexpr off_t kLargestAccountFile = 64 * 1024;

// This list view discards every row, because TryAccount only needs to know whether the request
// succeeded.
class NoRows : public PublicationListView {
public:
    void Clear() override {}
    void AddRow(const std::string&, const std::string&) override {}
};

bool IsWebAddress(const std::string& address)
{
    const std::string lower = common::LowerAscii(address);
    return (lower.starts_with("http://") && lower.size() > 7) || (lower.starts_with("https://") && lower.size() > 8);
}

}  // namespace

std::string CheckAccountFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "The file cannot be read: " + std::string(std::strerror(errno)) + ".";
    // Directories and devices are refused before anything is read.
    if (!S_ISREG(info.st_mode))
        return "This is not a file.";
    // The size is checked before the INI parser sees the file, so a large unrelated file is
    // refused without being parsed.
    if (info.st_size > kLargestAccountFile)
        return "This file is too large to be an account file.";
    const platform::IniFile file(path);
    std::string error;
    if (!file.Readable(&error))
        return "The file cannot be read: " + error + ".";
    const std::string user = file.ReadString("Account", "UserName", "");
    const std::string password = file.ReadString("Account", "Password", "");
    const std::string address = file.ReadString("Account", "Server", "");
    // All three keys missing means another kind of file. Otherwise the first missing key is named,
    // in the order user, password, server.
    if (user.empty() && password.empty() && address.empty())
        return "This is not an account file: it has no [Account] section with a user name, a password and a "
               "server.";
    if (user.empty())
        return "The account file names no user (UserName).";
    if (password.empty())
        return "The account file holds no password (Password).";
    if (!IsWebAddress(address))
        return "The account file names no server address beginning with https:// or http:// (Server).";
    return {};
}

std::string ImportAccountFile(const std::string& path)
{
    if (std::string wrong = CheckAccountFile(path); !wrong.empty())
        return wrong;
    std::string content;
    if (!platform::ReadWholeFile(path, content))
        return "The file cannot be read: " + std::string(std::strerror(errno)) + ".";
    const std::string target = AccountFilePath();
    // The file is stored with mode 0600, and errno from the failed write supplies the reason.
    if (!platform::WriteFileAtomically(target, content, 0600))
        return "The account cannot be stored in " + target + ": " + std::strerror(errno) + ".";
    return {};
}

bool TryAccount(OrvanServer& server, std::string& failure)
{
    NoRows rows;
    // The hold lasts for the whole request, so no message the client would show during GetGroups2
    // appears.
    const platform::MessageNote quiet(platform::MessageNote::Mode::Hold);
    if (server.GetGroups2(rows))
        return true;
    failure = LastFailure(server);
    return false;
}

std::string LastFailure(const OrvanServer& server)
{
    std::string text;
    // A response "Error\n\n  access denied \n" gives "Error; access denied". An empty or all-blank
    // response gives "no answer".
    for (const std::string& line : common::SplitLines(server.ResponseText())) {
        const std::string trimmed = common::Trim(line);
        if (!trimmed.empty())
            text += (text.empty() ? "" : "; ") + trimmed;
    }
    return text.empty() ? std::string("no answer") : text;
}

}  // namespace server
