// The viewers' services as the program installs them: the hex viewer's
// document and view are served; the other kinds keep the defaults.
#pragma once

void InstallViewers();
