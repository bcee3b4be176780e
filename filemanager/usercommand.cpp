// The user command's argument vector.
#include "filemanager/usercommand.h"

// Turns a menu caption into an argument vector. BuildUserCommandArgs drops the leading C, has
// SplitCommandLine cut the rest, and only then inserts the folder, so blanks or quotes in its path
// cannot split it.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty argument.
            inWord = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                args.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        current += c;
        inWord = true;
    }
    if (inWord)
        args.push_back(current);
    return args;
}

std::vector<std::string> BuildUserCommandArgs(const std::string& caption, const std::string& folder, bool replace) {
    if (caption.size() < 2 || caption[0] != 'C')
        return {};
    std::vector<std::string> args = SplitCommandLine(caption.substr(1));
    if (args.empty() || !replace)
        return args;
    // %1 is sought in every argument before %2 is tried, and one replacement ends the search.
    for (const char* placeholder : {"%1", "%2"}) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::size_t at = args[i].find(placeholder);
            if (at == std::string::npos)
                continue;
            if (folder.empty())
                return {};
            std::string path = folder;
            if (path.back() != '/')
                path += '/';
            // With folder /home, "tool %1x y" becomes tool and /home/: the x and the y both go.
            args[i] = args[i].substr(0, at) + path;
            args.resize(i + 1);
            return args;
        }
    }
    return args;
}
