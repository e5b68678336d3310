#pragma once
// Folder and path helpers shared by every layer. Paths use the platform's separator ('/');
// a part that is an absolute path replaces the folder it is joined to.
#include <string>

// Joins a relative part to a folder: an empty part leaves the path; an absolute part replaces it;
// otherwise one separator is put between them.
std::string AppendPath(const std::string& path, const std::string& part);
// Adds "/" when the path is empty or does not end with one.
std::string EnsureTrailingBackslash(const std::string& path);
// The path up to and including its last "/"; a path without one stays unchanged.
std::string FolderOf(const std::string& path);

// The folder of the running program's own file, ending in "/".
std::string ProgramFolder();
// The user's data folder for KORA ($XDG_DATA_HOME or ~/.local/share, then "Talvoric-inc/KORA/").
std::string UserDataFolder();
// True when the folder exists and the user may create files in it.
bool IsWritableFolder(const std::string& folder);

// Renews a file's modification time by writing its first byte back in place. A file that can't be
// opened is left alone; returns whether the time was renewed.
bool TouchFile(const std::string& path);
