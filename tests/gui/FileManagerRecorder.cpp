// A stand-in desktop file manager for the tests: owns
// org.freedesktop.FileManager1 on the session bus and appends every ShowItems
// call to the file named by its argument, one line per call: the addresses
// joined by spaces, a tab, the start-up id. The bus may start it on demand.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManager(QString record) : m_record(std::move(record)) {}

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) { Append(uris, startupId); }
    void ShowFolders(const QStringList& uris, const QString& startupId) { Append(uris, startupId); }

private:
    void Append(const QStringList& uris, const QString& startupId)
    {
        QFile file(m_record);
        if (file.open(QIODevice::Append | QIODevice::Text))
            file.write((uris.join(' ') + '\t' + startupId + '\n').toUtf8());
    }

    QString m_record;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: file_manager_recorder RECORD-FILE\n");
        return 2;
    }
    FileManager manager(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::fprintf(stderr, "file_manager_recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return application.exec();
}

#include "FileManagerRecorder.moc"
