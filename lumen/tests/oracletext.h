// Text tools' output (antiword, catdoc, wpd2text) brought to the form of the
// library's document text, so that the two can be compared line by line.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace oracle {

// What `command` prints for `file` (its messages dropped), piped on through
// `then` when given; "" when it cannot run.
std::string ToolText(const std::string& command, const std::string& file, const std::string& then = {});

// UTF-8 text with the characters above U+00FF left out.
QString BelowU100(const std::string& utf8);

// A tool's text as lines without their ends, its blanks squeezed and its
// empty lines left out (the tools set tables off with empty lines of their
// own). Cell borders ('|' of antiword, tabs of catdoc) become blanks; with
// `joinRows` a table row's line is also joined to the next line of text.
// `field`, when given, is taken out once after the blanks are squeezed.
std::vector<std::string> OracleLines(const QString& text, bool joinRows, const QString& field = {});

// Our text (8-bit, CR LF line ends) by the same rules for blanks and empty
// lines.
std::vector<std::string> OurLines(const std::string& text);

} // namespace oracle
