// The file manager as the core reaches it: installs the services of the
// parts that are built (the file-type table) over the defaults of the others.
#pragma once

// Installs the file manager's services for the process (the program's start).
void InstallFileManager();
