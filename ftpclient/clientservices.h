// The FTP client as the core reaches it: installs the services of the parts
// that are built (the accounts tree) over the defaults of the others.
#pragma once

// Installs the FTP client's services for the process (the program's start).
void InstallFtpClient();
