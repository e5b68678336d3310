#pragma once
// Where the exports of a test go: sub-folders beside the test file, and the temporary XML file
// that feeds the report tool. Paths use '/'.
#include <string>
#include <string_view>

struct KORASettings;

// Joins two path parts with exactly one '/' between them; an absolute second part replaces the
// first, and an empty first part leaves the second as it is (relative to the current folder).
std::string JoinPath(const std::string& first, const std::string& second);

// Creates a folder with every missing level. False when it does not exist afterwards.
bool CreateFolderPath(const std::string& folder);

// With {dir}/{name}.{ext}: {dir}/{folder}/{name}{extension}, creating {dir}/{folder} on the way.
// A name without a full stop keeps its whole text; a path without a folder gives {folder}/...
std::string SiblingPath(const std::string& path, const std::string& extension, const std::string& folder);

// Where the report tool's inputs are written: the installation's "Temp/" folder, or, when that
// folder can't be made or written, a private per-user temporary folder.
std::string TempXmlFolder(const KORASettings& settings);

// Creates a new input file for the report tool in folder (made with every missing level), named
// "autoexport-<pid>-XXXXXX.xml" with a part no other file has, open for writing only by this
// process. Inputs left there by exports that were killed (their process is gone) are removed
// first, as output temporaries are. Returns its descriptor and sets path; -1 with *error set when
// it can't be made.
int CreateTempXmlFile(const std::string& folder, std::string& path, std::string* error = nullptr);

// True when the name is one of those inputs; *pid gets the pid of the process that made it.
bool IsReportInputName(std::string_view name, long* pid = nullptr);

// Writes all bytes to a descriptor; false on the first failure (errno tells why).
bool WriteAll(int fd, const std::string& bytes);

// The per-user fallback folder ($XDG_RUNTIME_DIR/kora, else $TMPDIR or /tmp + "/kora-<uid>"),
// created with mode 0700 and refused when another user owns it. Empty when it can't be made.
std::string UserTempFolder();
