// mime_probe <file>...: prints the MIME type the desktop's shared MIME
// database (as found through XDG_DATA_DIRS) gives each file, one a line.
#include "platform/FileDescriptor.h"

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QTextStream>

int main(int argc, char** argv)
{
    platform::OpenStandardDescriptors();
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    const QMimeDatabase database;
    for (int i = 1; i < argc; ++i)
        out << database.mimeTypeForFile(QString::fromLocal8Bit(argv[i])).name() << '\n';
    return 0;
}
