// The texts of a transfer's result codes (a queue row's Result), shown in
// the queue's status column and the session log. Widget-free, so that the
// engine's own tools show the same texts as the program.
#pragma once

#include <string>

inline std::string TransferResultText(int result) {
    switch (result) {
    case 1:
    case 6:
    case 7: return "Fail to create or change directory ";
    case 2: return "Fail to download ";
    case 3: return "Fail to retry download ";
    case 4: return "Failed to get list";
    case 5: return "Fail to resume download ";
    case 8: return "Fail to upload ";
    case 9: return "Fail to retry upload ";
    case 10: return "Fail to resume upload ";
    case 12: return "Fail to delete ";
    case 900: return "Collide with folder and skip ";
    case 901: return "User cancels the operation ";
    case 902: return "Fail to open file";
    case 903: return "Fail to rename local file";
    case 904: return "Overwrite isn't allowed";
    case 905: return "Control connection close";
    case 906: return "Can't make or find folder";
    case 907: return "File doesn't exist or can't be opened";
    case 908: return "Nothing in the mirror to-do-list";
    case 909: return "Failed to connect";
    case 910: return "Remove from waiting queue";
    default: return "Unknown Error";
    }
}
