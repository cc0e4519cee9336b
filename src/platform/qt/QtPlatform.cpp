#include "platform/qt/QtPlatform.h"

#include "platform/Application.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>

namespace platform {

QtPlatform::QtPlatform()
{
    InstallMessageBoxes(&m_boxes);
    SetMessagePump(&ProcessQtEvents);
    SetTerminateHook(&QuitEventLoops);
    // The desktop chooses the folder its application starts in. The offscreen
    // and minimal platforms open nothing: there the default opener stays.
    if (!IsInvisiblePlatform())
        SetShellOpener([](const std::string& target, const std::string&) {
            return QDesktopServices::openUrl(OpenTarget(target));
        });
}

QtPlatform::~QtPlatform()
{
    SetShellOpener({});
    SetTerminateHook({});
    SetMessagePump({});
    InstallMessageBoxes(nullptr);
}

bool IsInvisiblePlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void ProcessQtEvents()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

void RunOnThreadOf(QObject* object, const std::function<void()>& action)
{
    if (QThread::currentThread() == object->thread())
        action();
    else
        QMetaObject::invokeMethod(object, action, Qt::BlockingQueuedConnection);
}

void QuitEventLoops()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued, so a request from a worker or from inside a nested loop is
    // carried out by the window thread once it returns to its loops. Before
    // any loop runs there is nothing to leave: the program checks
    // IsTerminating instead of entering its loop, and an exit now would make
    // every later modal dialog return at once.
    QMetaObject::invokeMethod(
        app,
        [] {
            if (QThread::currentThread()->loopLevel() > 0)
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

QUrl OpenTarget(const std::string& target)
{
    const QString text = QString::fromStdString(target);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto"))
        return url;
    return QUrl::fromLocalFile(text);
}

}  // namespace platform
