/*
 * Runs outside text tools through the shell and brings their output and the library's own text to
 * one shape: non-empty lines with single blanks, in Latin-1. ToolText captures the raw bytes,
 * BelowU100 decodes them and drops what Latin-1 cannot hold, and OracleLines cuts the result into
 * lines. OurLines does the same for the library's 8-bit text, so the two vectors can be compared
 * element by element.
 */
#include "lumen/tests/oracletext.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstdio>

namespace oracle {

std::string ToolText(const std::string& command, const std::string& file, const std::string& then) {
    // The redirection comes before the pipe, so it silences the command but not `then`.
    std::string line = command + " '" + file + "' 2>/dev/null";
    if (!then.empty())
        line += " | " + then;
    std::string out;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

QString BelowU100(const std::string& utf8) {
    QString text;
    for (QChar c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())))
        if (c.unicode() < 256)
            text += c;
    return text;
}

std::vector<std::string> OracleLines(const QString& text, bool joinRows, const QString& field) {
    QStringList joined;
    QString pending;
    for (const QString& line : text.split(u'\n')) {
        const bool row = line.startsWith(u'|') || line.contains(u'\t');
        QString plain = line;
        if (line.startsWith(u'|'))
            plain.replace(u'|', u' ');
        pending += plain;
        // With joinRows, "|a|b|", an empty line and "c" give "a b c": the row waits in `pending`,
        // the empty line is passed over, and "c" completes it.
        if (joinRows && row) {
            pending += u' ';
            continue;
        }
        if (joinRows && pending.endsWith(u' ') && plain.simplified().isEmpty())
            continue; // the row's next line of text is further down
        joined << pending;
        pending.clear();
    }
    // A row at the very end has no text after it to join, so it is flushed here.
    if (!pending.isEmpty())
        joined << pending;
    QString all = joined.replaceInStrings(QRegularExpression("[ \\t]+"), " ").join(u'\n');
    if (const qsizetype at = field.isEmpty() ? -1 : all.indexOf(field); at >= 0)
        all.remove(at, field.size());
    std::vector<std::string> lines;
    for (const QString& line : all.split(u'\n'))
        if (!line.simplified().isEmpty())
            lines.push_back(line.simplified().toLatin1().toStdString());
    return lines;
}

std::vector<std::string> OurLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const QString& line :
         QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())).split(QStringLiteral("\r\n")))
        if (!line.simplified().isEmpty())
            lines.push_back(line.simplified().toLatin1().toStdString());
    return lines;
}

} // namespace oracle
