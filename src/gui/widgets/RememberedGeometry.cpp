/*
 * Keeps each window's Qt geometry as Base64 text in a section named after the window, in one INI
 * file of the writer's state folder. Restoring only looks for the folder and never creates it.
 * Keeping creates the folder, so the first save on a fresh setup can still succeed.
 */
#include "gui/widgets/RememberedGeometry.h"

#include "platform/Ini.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QWidget>

namespace {

constexpr const char* kKey = "Geometry";

std::string GeometryFile(bool create)
{
    const std::string folder = platform::WriterStateFolder(create);
    // An empty folder means there is no state folder, and the empty path makes both callers give
    // up with false.
    return folder.empty() ? std::string() : folder + "windows.ini";
}

}  // namespace

bool RestoreGeometry(QWidget& window, const char* name)
{
    const std::string path = GeometryFile(false);
    if (path.empty())
        return false;
    const std::string text = platform::IniFile(path).ReadString(name, kKey, "");
    if (text.empty())
        return false;
    const QByteArray geometry = QByteArray::fromBase64(QByteArray::fromStdString(text),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // Text that is not valid Base64 decodes to an empty array under AbortOnBase64DecodingErrors,
    // so it is turned down before Qt sees it.
    return !geometry.isEmpty() && window.restoreGeometry(geometry);
}

bool KeepGeometry(const QWidget& window, const char* name)
{
    const std::string path = GeometryFile(true);
    if (path.empty())
        return false;
    platform::IniFile file(path);
    return file.WriteString(name, kKey, window.saveGeometry().toBase64().toStdString());
}
