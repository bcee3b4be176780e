// CIniFile: a whole INI file held in memory as an ordered list of sections,
// each with parallel arrays of keys and values. Used for task files (written
// by the task wizard, read by the quiet job start), job-mail settings and the
// scheduler's files, which other programs read and write too.
//
// Model: one object belongs to one thread from construction to destruction.
// Load reads the file once; lookups answer from memory; AddValue collects
// entries; the destructor writes every section back when anything was added.
// The file is not locked between Load and the write-back. A write-back
// replaces the file atomically (temporary file in the same folder, sync,
// rename); sections of the file that are not in memory stay as they were.
//
// File rules (how the file text maps to sections and lines):
// - Lines end at "\r\n", "\n", "\r" or a NUL byte; blanks and tabs around a
//   line are ignored. Empty lines and lines whose first character is ';' are
//   no entries.
// - "[name]" starts a section; the name runs to the last ']' of the line and
//   is trimmed. Lines before the first section belong to none. When a name
//   occurs twice (compared without case), the first section is the one that
//   counts; a later one is neither read nor written. An empty name is not
//   listed.
// - A section's lines are given as they are, with the blanks around the first
//   '=' removed ("key = value" gives "key=value"); Load splits them at the
//   first '=' and skips lines without one.
// - Writing a section keeps its header line, replaces every line up to the
//   blank lines before the next header, and appends a missing section after a
//   blank line. New lines use the line end of the file's first line
//   ("\r\n" for a new file).
// - A key or value the file cannot hold (a line break, a key with '=' or one
//   that starts with '[' or ';') is refused: nothing is written and
//   LastError() says which entry.
// - Names are compared without regard to case (ASCII, and Unicode case
//   folding for names that are valid UTF-8).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"

// The class library's file exception, as CreateFile raises it.
class CFileException : public std::runtime_error {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };
    CFileException(int cause, win::LONG osError, std::string fileName);

    int m_cause;
    win::LONG m_lOsError;
    std::string m_strFileName;
};

// The class library's invalid-argument exception.
class CInvalidArgException : public std::invalid_argument {
public:
    explicit CInvalidArgException(const std::string& what) : std::invalid_argument(what) {}
};

class CIniFile {
public:
    struct Section {
        std::string m_name;
        std::vector<std::string> m_keys;
        std::vector<std::string> m_values; // always as long as m_keys
    };

    CIniFile();
    virtual ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Keeps the old path when the new one is empty.
    void SetPath(const std::string& path);
    // Creates the file, or empties it; throws CFileException (accessDenied,
    // -1, path) when it cannot be opened.
    void CreateFile();
    // Reads every section of the file. Returns the length of the list of
    // section names (each name and its NUL), 0 when the file is missing or
    // has no section; then one section with an empty name remains.
    int Load(const std::string& path);

    // -1 when absent.
    int FindSection(std::string_view name) const;
    // -1 when absent; throws CInvalidArgException for an index outside the array.
    int FindKey(int section, std::string_view key) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // The first matching value; a lone NUL character (length 1, reads as the
    // empty C text and as the number 0) when the section or key is absent.
    std::string GetValue(std::string_view section, std::string_view key) const;
    // Appends the pair, adding the section at the end when absent; an existing
    // key of the same name stays, and lookups keep finding the first.
    void AddValue(std::string_view section, std::string_view key, std::string_view value);
    int AddSection(std::string_view name);
    // Replaces the value of a key that exists in an existing section and
    // returns the key's position; -1 (nothing changed) otherwise.
    int SetValue(std::string_view section, std::string_view key, std::string_view value);
    // Writes every section to the file and clears modified. TRUE when the file
    // was written, FALSE when there was nothing to write or it failed.
    win::BOOL WriteBack();

    const std::string& GetPath() const { return m_strPath; }
    bool IsModified() const { return m_bModified != 0; }
    const std::vector<Section>& Sections() const { return m_sections; }
    // Why the last WriteBack wrote nothing; empty after a successful one.
    const std::string& LastError() const { return m_strLastError; }

private:
    win::BOOL m_bModified = 0;
    std::string m_strPath;
    std::vector<Section> m_sections;
    // Folded name -> the first section of that name; whole schedules hold
    // thousands of sections.
    std::unordered_map<std::string, int> m_index;
    std::string m_strLastError;
};
