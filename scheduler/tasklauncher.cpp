// The task launcher (see the header).
#include "scheduler/tasklauncher.h"

#include "platform/base/lasterror.h"
#include "platform/base/messages.h"
#include "platform/base/process.h"

// Starts a task's program and afterwards deals with it by process id. LaunchTask checks the
// lengths, puts the command first in the argument list and appends what SplitTaskParameters makes
// of the parameter text. The id it hands out is what GetTaskExitCode and CloseTaskWindow take, and
// the error code of a failed start can be turned into text by FormatSystemMessage.
std::vector<std::string> SplitTaskParameters(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        // Set before the quotes are looked at, so a bare "" still yields an empty argument.
        inArgument = true;
        if (c == '\\') {
            std::size_t n = 0;
            while (i < text.size() && text[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                // Three backslashes before a quote give one backslash and a literal quote. Two
                // give one backslash and leave the quote unread, so the next pass opens or closes
                // with it.
                current.append(n / 2, '\\');
                if (n % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            // The doubled quote does not end the quoted part, so blanks after it still belong to
            // the argument.
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument)
        args.push_back(current);
    return args;
}

win::BOOL LaunchTask(const std::string& command, const std::string& parameters, const std::string& folder,
                     win::DWORD* error, win::DWORD* processId) {
    const std::string workIn = folder.empty() ? "." : folder;
    // The 1 counts the blank between command and parameters: 500 and 498 characters make 999 and
    // pass, one more is refused.
    if (command.empty() || command.size() + 1 + parameters.size() > kTaskTextLimit || workIn.size() > kTaskTextLimit) {
        if (error)
            *error = win::ERROR_INVALID_PARAMETER;
        return win::FALSE;
    }
    std::vector<std::string> argv{command};
    for (std::string& a : SplitTaskParameters(parameters))
        argv.push_back(std::move(a));
    const win::DWORD pid = win::StartProcess(argv, workIn, win::SW_SHOWNORMAL);
    if (!pid) {
        if (error)
            *error = win::GetLastError();
        return win::FALSE;
    }
    if (processId)
        *processId = pid;
    return win::TRUE;
}

win::DWORD GetTaskExitCode(win::DWORD processId) {
    win::DWORD code = 0;
    if (!win::GetExitCodeProcess(processId, &code))
        return win::ERROR_INVALID_HANDLE;
    return code;
}

win::BOOL CloseTaskWindow(win::DWORD processId) {
    return win::AskProcessToClose(processId);
}

std::string FormatSystemMessage(win::DWORD code) {
    switch (code) {
    case win::ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case win::ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case win::ERROR_ACCESS_DENIED: return "Access is denied.";
    case win::ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case win::ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    // A code without a text here keeps its number, so 1234 gives "Error 1234.".
    default: return "Error " + std::to_string(code) + ".";
    }
}
