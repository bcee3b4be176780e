// The control connection's reply reader: received bytes cut into lines at
// CR LF (a NUL ends a block), the lines of a multi-line reply joined into
// one, and the bounds a server may not pass.
//
// Model: one per control connection, used only on its engine thread. Pure
// code over bytes: the connection logs and fails when Add says so.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

// The longest unfinished reply line kept before the connection fails.
inline constexpr std::size_t kMaxReplyLine = 64 * 1024;
// The most reply text (a multi-line reply being put together and the
// replies not yet taken) kept before the connection fails.
inline constexpr std::size_t kMaxReplySize = 1024 * 1024;

class FtpReplyReader {
public:
    enum class Added { Ok, LineTooLong, ReplyTooLong };
    // Takes one received block. After LineTooLong the unfinished line is
    // gone, after ReplyTooLong everything not yet taken.
    Added Add(const char* data, std::size_t length);
    // Replies complete and not yet taken.
    std::size_t Waiting() const { return m_lines.size(); }
    // The next complete reply as one line (a multi-line reply's lines after
    // the first behind a line feed); false when none waits.
    bool Next(std::string& line);

private:
    void AddLine(const std::string& line);
    void Finish(std::string reply);

    std::string m_pending; // bytes of a line whose CR LF has not come
    std::deque<std::string> m_lines;
    std::size_t m_linesBytes = 0; // bytes held in m_lines
    std::string m_multiLine;
    std::string m_multiLineCode;
};
