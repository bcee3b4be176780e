// The extension matcher walks pattern and text together; a "*" tries the
// longest remainder first. Each (pattern, text) position pair has one
// answer, so a table of answers keeps patterns such as "*a*a*a*b" from
// taking exponential time on a long text.
#include "editors/text/wildcard.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace editors {

namespace {

constexpr char kBackquote = '`';
constexpr char kNoDotRun = 0x1A;

unsigned char Lower(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// Reads one member character of a set at `i` (an escape takes the next
// one); false when the pattern ends first.
bool SetChar(std::string_view p, std::size_t& i, unsigned char& c) {
    if (i < p.size() && p[i] == kBackquote)
        ++i;
    if (i >= p.size())
        return false;
    c = Lower(p[i++]);
    return true;
}

// Walks a set that starts after its "[" at `i`; leaves `i` after the "]".
// False for an unclosed set or a range without its end. When `c` is given,
// `hit` tells whether it lies in a member.
bool WalkSet(std::string_view p, std::size_t& i, const unsigned char* c, bool& hit) {
    hit = false;
    while (i < p.size() && p[i] != ']') {
        unsigned char low = 0;
        if (!SetChar(p, i, low))
            return false;
        unsigned char high = low;
        if (i < p.size() && p[i] == '-') {
            ++i;
            if (i >= p.size() || p[i] == ']' || !SetChar(p, i, high))
                return false;
        }
        if (c && *c >= low && *c <= high)
            hit = true;
    }
    if (i >= p.size())
        return false;
    ++i;
    return true;
}

class Matcher {
public:
    Matcher(std::string_view pattern, std::string_view text) : m_p(pattern), m_t(text) {}

    bool Match(std::size_t pi, std::size_t ti) {
        if (pi == m_p.size())
            return ti == m_t.size();
        signed char& known = Memo(pi, ti);
        if (known >= 0)
            return known == 1;
        const bool result = Step(pi, ti);
        Memo(pi, ti) = result ? 1 : 0;
        return result;
    }

private:
    signed char& Memo(std::size_t pi, std::size_t ti) {
        if (m_memo.empty())
            m_memo.assign((m_p.size() + 1) * (m_t.size() + 1), -1);
        return m_memo[pi * (m_t.size() + 1) + ti];
    }

    bool Step(std::size_t pi, std::size_t ti) {
        const char pc = m_p[pi];
        if (pc == '*' || pc == kNoDotRun) {
            std::size_t from = m_t.size();
            if (pc == kNoDotRun) {
                const std::size_t dot = m_t.find('.', ti);
                from = dot == std::string_view::npos ? m_t.size() : dot;
            }
            for (std::size_t k = from + 1; k-- > ti;)
                if (Match(pi + 1, k))
                    return true;
            return false;
        }
        if (pc == '!')
            return pi + 1 < m_p.size() && !Match(pi + 1, ti);
        if (ti == m_t.size())
            return false;
        const unsigned char tc = Lower(m_t[ti]);
        if (pc == '?')
            return Match(pi + 1, ti + 1);
        if (pc == '[') {
            std::size_t i = pi + 1;
            const bool negate = i < m_p.size() && m_p[i] == '!';
            if (negate)
                ++i;
            bool hit = false;
            if (!WalkSet(m_p, i, &tc, hit) || hit == negate)
                return false;
            return Match(i, ti + 1);
        }
        std::size_t next = pi + 1;
        char literal = pc;
        if (pc == kBackquote) {
            if (next >= m_p.size())
                return false;
            literal = m_p[next++];
        }
        return Lower(literal) == tc && Match(next, ti + 1);
    }

    std::string_view m_p;
    std::string_view m_t;
    std::vector<signed char> m_memo; // -1 unknown, 0 no, 1 yes
};

} // namespace

bool IsValidWildcard(const char* pattern) {
    if (!pattern)
        return false;
    const std::string_view p(pattern);
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if ((c == '!' || c == kBackquote) && i + 1 == p.size())
            return false;
        if (c == kBackquote) {
            i += 2;
        } else if (c == '[') {
            ++i;
            if (i < p.size() && p[i] == '!')
                ++i;
            bool hit = false;
            if (!WalkSet(p, i, nullptr, hit))
                return false;
        } else {
            ++i;
        }
    }
    return true;
}

bool MatchWildcard(const char* pattern, const char* text) {
    if (!pattern || !text)
        return false;
    Matcher matcher(pattern, text);
    return matcher.Match(0, 0);
}

} // namespace editors
