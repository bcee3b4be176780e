#include "ftpengine/replyreader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

FtpReplyReader::Added FtpReplyReader::Add(const char* data, std::size_t length) {
    // A NUL ends the block; what follows it is dropped.
    const std::size_t end = std::find(data, data + length, '\0') - data;
    // A CR at the end of the earlier block may pair with an LF now.
    std::size_t i = m_pending.empty() ? 0 : m_pending.size() - 1;
    m_pending.append(data, end);
    std::size_t start = 0;
    for (; i + 1 < m_pending.size(); ++i) {
        if (m_pending[i] == '\r' && m_pending[i + 1] == '\n') {
            AddLine(m_pending.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    m_pending.erase(0, start);
    if (m_pending.size() > kMaxReplyLine) {
        // A server that never ends its line would otherwise grow us without bound.
        m_pending.clear();
        return Added::LineTooLong;
    }
    if (m_multiLine.size() + m_linesBytes > kMaxReplySize) {
        // Nor may a reply that never ends, or replies faster than we take them.
        m_multiLine.clear();
        m_multiLineCode.clear();
        m_lines.clear();
        m_linesBytes = 0;
        return Added::ReplyTooLong;
    }
    return Added::Ok;
}

bool FtpReplyReader::Next(std::string& line) {
    if (m_lines.empty())
        return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    m_linesBytes -= std::min(m_linesBytes, line.size());
    return true;
}

void FtpReplyReader::Finish(std::string reply) {
    m_multiLine.clear();
    m_multiLineCode.clear();
    m_linesBytes += reply.size();
    m_lines.push_back(std::move(reply));
}

void FtpReplyReader::AddLine(const std::string& line) {
    if (line.find('-') == 3) {
        if (m_multiLine.empty()) {
            m_multiLine = line.substr(0, 3) + " ";
            m_multiLineCode = m_multiLine;
        }
        m_multiLine += line.substr(4) + "\n";
    } else if (!line.empty() && line[0] == ' ') {
        std::size_t text = line.find_first_not_of(" \t");
        m_multiLine += (text == std::string::npos ? std::string() : line.substr(text)) + "\n";
    } else if (!m_multiLine.empty()) {
        bool blankAt3 = line.find(' ') == 3;
        if (blankAt3 && line.size() >= 4 && strncasecmp(line.c_str(), m_multiLineCode.c_str(), 4) == 0) {
            Finish(m_multiLine + line.substr(4));
        } else if (blankAt3 && !std::isalpha(static_cast<unsigned char>(line[0])) &&
                   !std::isalpha(static_cast<unsigned char>(line[1])) &&
                   !std::isalpha(static_cast<unsigned char>(line[2]))) {
            Finish(line); // another code ends the reply; what was gathered is dropped
        } else {
            m_multiLine += line + "\n";
        }
    } else {
        Finish(line);
    }
}
