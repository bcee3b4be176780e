// The progress texts of the ZIP library's status callback ("Extracting 3
// of 40 docs/a.txt", "Adding 1 of 2 x"), read the one way every dialog
// that shows them reads them: the second and fourth blank-separated words
// are the item number and the total, except in texts whose second word
// holds "Item" or whose fourth holds "Please" (the library's other
// notices).
#pragma once

#include <string>

struct ProgressText {
    bool counted = false; // item and total were read
    int item = 0;
    int total = 0;
    std::string rest;     // what follows the fourth word (the member's name)
};

ProgressText ParseProgressText(const char* text);
