// Reading the status callback's progress texts; see progresstext.h.
#include "archives/progresstext.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

ProgressText ParseProgressText(const char* text) {
    ProgressText progress;
    const std::string line = text ? text : "";
    std::vector<std::string> words;
    std::size_t at = 0;
    // Runs of blanks count as one separator. After the fourth word, at stands on the blank behind
    // it or at the end of the line.
    while (words.size() < 4) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    if (words.size() < 4)
        return progress;
    if (at < line.size())
        progress.rest = line.substr(at + 1);
    if (words[1].find("Item") != std::string::npos || words[3].find("Please") != std::string::npos)
        return progress;
    // atoi gives 0 for a word that is no number, and counted is still set, so a total of 0 is
    // possible and callers must not divide by it unchecked.
    progress.item = std::atoi(words[1].c_str());
    progress.total = std::atoi(words[3].c_str());
    progress.counted = true;
    return progress;
}
