// Texts and pictures of the main window and its small windows: the string
// table entries they use (registered with the program's module) and our own
// icons and bitmaps, drawn in code (icons 800 and 900, bitmap 112 of the
// splash screen, the toolbar images 288 and 22923).
#pragma once

#include <string>

#include <QIcon>
#include <QPixmap>
#include <vector>

#include "platform/base/types.h"

// Safe to call more than once; the pictures need the GUI application.
void RegisterUiResources();
// A text of the program's table ("" when missing).
std::string UiText(win::UINT id);
// Bitmap resources by id (null pixmap when unknown).
QPixmap LoadUiBitmap(win::UINT id);
// Bitmap resources by name: "Back" and "Back1", the rebar bands' backgrounds.
QPixmap LoadUiBitmap(const char* name);
// A bitmap cut into square images of the given width.
std::vector<QIcon> LoadUiImageList(win::UINT id, int width);
