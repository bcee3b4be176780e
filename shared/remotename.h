// The one rule for a name that came from a server (a listing entry, a
// dropped remote file) before it may become a local path component: every
// place that composes a local path from such a name asks it first, so a
// name can never lead out of the folder it is joined to, on any thread.
#pragma once

#include <string_view>

// Not empty, not "." or "..", and no '/', '\' or NUL: '\' is an ordinary
// byte here but a separator wherever the name travels next (a task file,
// another client), so it is refused as well.
bool IsSafeRemoteName(std::string_view name);
