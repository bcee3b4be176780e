// The desktop's applications as the shell context menu offers them: the
// .desktop entries under $XDG_DATA_HOME/applications and every
// $XDG_DATA_DIRS/applications, the MIME types they declare and the user's
// choices in the mimeapps.list files ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS,
// then the data folders), ranked by the freedesktop rules: the default
// first, then the added associations, then the entries that declare the
// type, each type before its parent types.
//
// Starting an application never passes through a shell: the Exec line is
// split into arguments by the entry format's quoting, and the field codes
// %f %F %u %U (and %1, as a command line of ours writes it) become one
// argument per file, whatever the file's name holds.
//
// Model: free functions and plain records, nothing cached (the folders are
// read again at each call, so tests and the user see changes at once).
// Threads: any; starting a program reaps it in the background.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

struct DesktopEntry {
    std::string id;   // "org.example.Viewer.desktop" (sub-folders joined by '-')
    std::string path; // the file it was read from
    std::string name; // Name, as shown
    std::string exec; // the Exec line as written (escapes undone)
    std::string icon;
    std::string workingFolder; // Path
    std::vector<std::string> mimeTypes;
    bool noDisplay = false;
};

// The entry read from a file; false when it is no application entry
// (another Type, Hidden, no Exec, or a TryExec that is not found).
bool ReadDesktopEntry(const std::string& path, const std::string& id, DesktopEntry& entry);
// The installed entry of an id, by the data folders' order.
bool FindDesktopEntry(const std::string& id, DesktopEntry& entry);
// Every installed application entry (first of each id), by name.
std::vector<DesktopEntry> AllDesktopApplications();
// The applications for a MIME type, the user's default first.
std::vector<DesktopEntry> ApplicationsForMimeType(const std::string& mimeType);
// The MIME type of a file (by its content and name); "inode/directory"
// for a folder.
std::string MimeTypeOfFile(const std::string& path);
// The applications for a file, by its MIME type.
std::vector<DesktopEntry> ApplicationsForFile(const std::string& path);

// Splits an Exec line into its arguments (blanks part them; double quotes
// group them, inside which a backslash keeps the next character).
std::vector<std::string> SplitExecLine(const std::string& exec);
// The argument vectors that open the files: one vector when the line takes
// a list (%F, %U) or no file at all, else one vector per file (%f, %u,
// %1; a line without a file code gets the file appended). %i, %c, %k take
// the entry's icon, name and file; %% is a '%'; other codes drop out.
std::vector<std::vector<std::string>> ExpandExecLine(const DesktopEntry& entry,
                                                     const std::vector<std::string>& files);
// Starts one program from its argument vector (searched on PATH when it has
// no '/'), in folder when given; the process id or -1.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& folder);
// Opens the files with the entry; the number of programs started.
int LaunchDesktopEntry(const DesktopEntry& entry, const std::vector<std::string>& files);
