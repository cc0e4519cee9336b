#pragma once
// Showing a file in the desktop's file manager, selected, through the
// freedesktop file-manager interface on the session bus
// (org.freedesktop.FileManager1, ShowItems). Where no file manager offers it,
// the file's folder is opened with the desktop's default application instead.

#include <string>

namespace platform {

// Shows `path` selected in its folder. False when neither the file manager
// nor the folder's opener could be reached.
bool ShowInFolder(const std::string& path);

}  // namespace platform
