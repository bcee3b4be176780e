// Texts and pictures of the main window and its small windows: the string
// table entries they use (registered with the program's module) and the
// images: the desktop's icon theme by freedesktop name (the theme that
// scripts/deps installs where the desktop's has none), and our own drawn
// images where no name fits (icons 800 and 900, bitmap 112 of the splash
// screen). The toolbar strips 288 and 22923 are made of theme images;
// bitmaps keep magenta as their key colour, transparent once loaded.
#pragma once

#include <string>

#include <QIcon>
#include <QImage>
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
// A bitmap cut into square images of the given width, magenta (0xFF00FF)
// transparent.
std::vector<QIcon> LoadUiImageList(win::UINT id, int width);
// The image with magenta pixels made transparent.
QImage WithKeyTransparent(const QImage& bitmap);
// Makes the installed theme the fallback of the desktop's; safe to call again.
void UseIconTheme();
// A theme image by freedesktop name (null when no theme has it).
QIcon ThemeIcon(const char* name);
// The image of a command on toolbars and in menus (null: the command has none).
QIcon CommandIcon(win::UINT command);
