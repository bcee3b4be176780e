// The rules the local views' drops share: the effect a hover answers by the
// place and the keys, whether two paths are on one volume, which file
// operation a left-button drop runs, how dragged item lists group by their
// parent folder, shortcuts (symbolic links) made in a folder, and the
// argument vector of a program files are dropped onto.
//
// Threads: any; nothing here keeps state.
#pragma once

#include <string>
#include <vector>

#include "platform/base/dataobject.h"
#include "platform/base/shellfolder.h"
#include "platform/base/types.h"

// What a place takes: none, a move (same volume, or the trash), a copy
// (another volume) or a link (a drag of shortcuts).
inline constexpr int kDropCodeNone = -1;
inline constexpr int kDropCodeMove = 0;
inline constexpr int kDropCodeCopy = 1;
inline constexpr int kDropCodeLink = 2;

// The effect of a code under the key state: for move and copy, Ctrl+Shift
// link, Ctrl copy, Shift move.
win::DROPEFFECT DropEffectOfCode(int code, win::DWORD keyState);
// Move when both paths are on one volume (st_dev of the path, or of its
// nearest existing folder), copy when not or when either is empty.
int DropCodeByVolume(const std::string& target, const std::string& source);
bool IsSameVolume(const std::string& a, const std::string& b);
// The operation of a left-button drop: FO_COPY for copy, FO_MOVE for move;
// any other effect moves within one volume for our own drags (kind 1) and
// copies otherwise.
win::UINT DropOperationOf(win::DROPEFFECT effect, bool sameVolume, int dragKind);

// Consecutive lists with the same parent (each list without its last
// item) as one run; the lists are the caller's.
std::vector<std::vector<win::LPCITEMIDLIST>> GroupItemListsByParent(const std::vector<win::LPITEMIDLIST>& lists);

// One symbolic link in folder per path, named after it (" (2)", " (3)"
// ... when the name is taken); false when none was made.
bool CreateShortcutsHere(const std::vector<std::string>& paths, const std::string& folder);
// A program a drop may start: a regular file the user may execute.
bool IsProgramPath(const std::string& path);
// The program and the first dropped file, each one argument.
std::vector<std::string> ProgramDropArguments(const std::string& program, const std::vector<std::string>& dropped);
// Starts argv[0] with its arguments, no shell in between, detached; false
// when it could not be started.
bool StartProgramDetached(const std::vector<std::string>& argv);
