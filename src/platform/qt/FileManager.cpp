#include "platform/qt/FileManager.h"

#include "platform/Paths.h"
#include "platform/Shell.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

// A file manager answers on the bus now, or the bus would start one.
bool FileManagerOffered(const QDBusConnection& bus)
{
    const QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr)
        return false;
    if (names->isServiceRegistered(kService).value())
        return true;
    return names->activatableServiceNames().value().contains(kService);
}

bool ShowItems(const std::string& path)
{
    // A connection of its own for each request, made from the session's
    // address as it is now: a bus restarted since the last request is found.
    const QString name = QStringLiteral("jxd-file-manager");
    struct Connection {
        explicit Connection(const QString& name) : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
        {
        }
        ~Connection() { QDBusConnection::disconnectFromBus(bus.name()); }
        QDBusConnection bus;
    } connection(name);
    QDBusConnection& bus = connection.bus;
    if (!bus.isConnected() || !FileManagerOffered(bus))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kService, QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // A file manager that is being started by the bus may take a moment; one
    // that does not answer at all leaves the folder to the default opener.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

bool ShowInFolder(const std::string& path)
{
    if (ShowItems(path))
        return true;
    const std::string folder = FolderOf(path);
    return ShellOpen(folder.empty() ? "." : folder, folder);
}

}  // namespace platform
