// The folder tree's user command: a menu caption "C<command line>" run on
// the selected folder. The command line is split into arguments here (blanks
// part them, double quotes group them; no shell ever sees it), the first
// argument holding "%1", or else "%2", takes the folder's path (ending in
// '/') in the placeholder's place as one argument whatever the path holds,
// and what follows the placeholder is dropped.
#pragma once

#include <string>
#include <vector>

// The program and its arguments; empty when the caption is no command
// ("C" and at least one more character) or when a placeholder is to be
// replaced (replace TRUE) but folder is empty.
std::vector<std::string> BuildUserCommandArgs(const std::string& caption, const std::string& folder, bool replace);
// Splits a command line into arguments as above.
std::vector<std::string> SplitCommandLine(const std::string& line);
