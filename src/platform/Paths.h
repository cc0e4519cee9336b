#pragma once
// Where the program lives and where it keeps its data.
//
// The data folders stand under one base folder: $XDG_CONFIG_HOME, or
// ~/.config when that is not set; the log stands under $XDG_STATE_HOME, or
// ~/.local/state. Tests point both at a folder of their own so they never
// touch a real home.

#include <string>

namespace platform {

// Full path of the running program file (/proc/self/exe), unless a test or a
// tool has named another program file with SetProgramPath.
std::string ProgramPath();
void SetProgramPath(const std::string& path);  // empty: back to the running file

// The program's folder with a trailing "/", and its file name.
std::string ProgramFolder();
std::string ProgramFileName();

// The base folder of all data folders, with a trailing "/".
std::string DataBaseFolder();

// The base folder of the state folders (logs), with a trailing "/".
std::string StateBaseFolder();

// File name of the publisher's account file in the writer's data folder (the
// builder library reads its response key from there too).
inline constexpr const char* kAccountFileName = "account.ini";

// "<base>/Orvanta/JXDWriter/": the writer's per-machine data folder.
// "<base>/Orvanta/KVQViewer/": the folder of the message table's settings.
// Both are created with their parents when `create` is set.
std::string WriterDataFolder(bool create = true);
std::string ViewerDataFolder(bool create = true);

// "<state base>/Orvanta/JXDWriter/": where the writer keeps its log. Created
// with its parents when `create` is set.
std::string WriterStateFolder(bool create = true);

// The temporary folder ($TMPDIR, else /tmp), with a trailing "/".
std::string TempFolder();

// Creates a folder and its missing parents; true when it exists afterwards.
bool CreateFolders(const std::string& path);

// The folder part of a path ("/a/b/c.txt" gives "/a/b"), and the last part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// A path made absolute against the current folder, without resolving links.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
