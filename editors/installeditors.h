// The editors' services as the program installs them: the syntax editor's
// settings and font are served; views and bars keep the defaults until
// they are built.
#pragma once

void InstallEditors();
