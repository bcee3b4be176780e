// Opening files the program fetched, with the desktop's associated program
// or a program the user picks ("Open With"). A file that opening could run
// (an executable, a script, a desktop entry, a Windows program) is opened
// only after the user said so, and its mode is never changed: a download
// never becomes executable here. Paths go to the programs as arguments of
// their own, never through a shell or a command line.
//
// Threads: the user-interface thread (the questions are modal); the main
// window opens downloads from its WM_FTP_OPEN_DOWNLOADED handler.
#pragma once

#include <string>

#include "platform/base/types.h"

// True when opening the file could run it: a regular file with an execute
// bit, one that starts with "#!" or an ELF header, or a name ending in one
// of the extensions of programs, scripts and desktop entries.
bool IsRunnableFile(const std::string& path);

// Opens a fetched file with its associated program; a runnable one only
// after a Yes (No is the default). TRUE when the opener was started.
win::BOOL OpenDownloadedFile(const std::string& path, win::HWND owner);

// Open With: asks for a program and starts it with the file's path as its
// one argument, in the file's folder. The same question guards a runnable
// file. TRUE when the program was started.
win::BOOL OpenWithDialog(const std::string& path, win::HWND owner);
