/*
 * Sets up the server client and forwards account, connection-setting and publisher queries to free
 * functions that take its fields. In the constructor the settings file path is set before
 * LoadConnectionSettings reads from it, so that order must stay.
 */
#include "core/server/OrvanServer.h"

#include "core/server/PostFields.h"

#include "platform/Paths.h"

namespace server {

OrvanServer::OrvanServer()
{
    core::LoadBuildLibrary(m_builder);
    m_programVersion = ProgramVersionText();
    platform::WriterDataFolder(true);
    m_settingsFile = SettingsFilePath();
    LoadAccount(m_account);
    LoadConnectionSettings();
}

OrvanServer::~OrvanServer() = default;

bool OrvanServer::StoreAccount() const
{
    return SaveAccount(m_account);
}

void OrvanServer::LoadConnectionSettings()
{
    m_connection = server::LoadConnectionSettings(m_settingsFile);
}

bool OrvanServer::SaveConnectionSettings()
{
    return server::SaveConnectionSettings(m_settingsFile, m_connection);
}

std::int64_t OrvanServer::PublisherNumber() const
{
    return server::PublisherNumber(m_account.publisherIdentity);
}

std::string OrvanServer::PublisherName() const
{
    return server::PublisherName(m_account.publisherIdentity);
}

std::string OrvanServer::PublisherDisplayName() const
{
    return server::PublisherDisplayName(m_account.publisherIdentity);
}

std::string OrvanServer::AdminPageAddress() const
{
    std::string address = m_account.serverAddress;
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address + "/writer_admin.jsp";
}

}  // namespace server
