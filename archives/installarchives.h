// The archive services as the program installs them: listing, the archive
// list view and its commands.
#pragma once

void InstallArchives();
