// Application services of harborftp that many parts share.
#pragma once

// Version class of the platform, 0-6: callers test "5 or more" for the
// features of the newer systems. This platform has all of them, so it
// answers the newest class, 6.
int GetWindowsVersionClass();
