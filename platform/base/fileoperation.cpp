// The file operation: copy, move, rename and delete over POSIX calls.
//
// A file is copied into a hidden temporary name beside its target and
// renamed into place once complete, so a failed or cancelled copy never
// leaves half a file and an overwritten target is replaced only by a whole
// copy. Every file and folder an item's copy makes is recorded, and a
// failure removes them again in reverse order. A move renames within a
// volume; across volumes it copies the item whole and removes the source
// only afterwards.
#include "platform/base/fileoperation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/movetotrash.h"

namespace win {

FileOperationQuestions::~FileOperationQuestions() = default;

namespace {

// Used while no questions are installed. It has nobody to ask: an overwrite is answered with 2,
// which is kIdCancel below, and a delete with FALSE, so an operation without FOF_NOCONFIRMATION
// ends as cancelled at its first question.
class DefaultQuestions final : public FileOperationQuestions {
public:
    int AskOverwrite(HWND, const std::string&) override { return 2; }
    BOOL AskDelete(HWND, const std::string&, std::size_t, BOOL) override { return FALSE; }
    void ReportFailure(HWND, const std::string&) override {}
    BOOL Progress(HWND, UINT, std::uint64_t, std::uint64_t, const std::string&) override { return TRUE; }
    void Finished(HWND) override {}
};

// The pointer is not owned: nothing here deletes it, so the object must outlive every operation
// that picked it up. It is atomic because the installing thread need not be the one that runs
// operations.
std::atomic<FileOperationQuestions*>& Installed() {
    static std::atomic<FileOperationQuestions*> questions{nullptr};
    return questions;
}

// The share of the work one item counts for besides its bytes.
constexpr std::uint64_t kItemWork = 16384;

// The answers Operation::AskOverwrite gives its callers; the to-all answers are already turned
// into yes or no there.
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr int kIdCancel = 2;

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "b" gives ".". Both "/" and "."
// are their own parent, which is what ends the climb in Canonical.
std::string ParentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Trailing slashes go first, so "/a/b/" gives "b" and not an empty name that would make the target
// the folder itself.
std::string NameOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Uses lstat, so a link counts as itself and a dangling one still exists. After false, errno tells
// why; DeleteItem reports it.
bool Exists(const std::string& path, struct stat* st = nullptr) {
    struct stat local {};
    return ::lstat(path.c_str(), st ? st : &local) == 0;
}

// The real path of an existing folder, or of the nearest existing folder
// with the rest appended: to tell whether a target lies inside a source.
std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer))
        return buffer;
    // realpath fails on a path that does not exist, so the parent is resolved and the last name
    // put back. With only "/mnt/x" there, "/mnt/x/new/sub" climbs two steps and becomes the real
    // path of "/mnt/x" followed by "/new/sub".
    std::string parent = ParentOf(path);
    if (parent == path)
        return path;
    return Join(Canonical(parent), NameOf(path));
}

// The same for an item itself: a link in its last component stays a link,
// so a link is never taken for the file it names.
std::string CanonicalItem(const std::string& path) {
    return Join(Canonical(ParentOf(path)), NameOf(path));
}

// A plain text comparison, so both paths must be canonical. The slash test keeps "/a/bc" from
// counting as inside "/a/b"; the root already ends in its slash and needs none. A path is not
// inside itself, so callers test for equality separately.
bool IsInside(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer == "/" || inner[outer.size()] == '/');
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // renameat2 gives these errors where the kernel or file system does not know the flag. EEXIST
    // is then set by hand, so callers see a taken name the same way on both paths.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && ::access(from.c_str(), F_OK) == 0) {
        if (Exists(to)) {
            errno = EEXIST;
            return -1;
        }
        rc = ::rename(from.c_str(), to.c_str());
    }
    return rc;
}

// Why an operation stopped; errno of the call that failed.
struct Failure {
    // 0 means nothing has failed; Fail never stores 0 here.
    int error = 0;
    std::string verb; // "copy", "move", "delete", "create", "rename"
    std::string path;
    std::string detail; // replaces strerror when set
};

// Runs one SHFILEOPSTRUCT. Run splits the source names and hands them to RunDelete, RunCopyMove or
// RunRename, which stop at the first failure. The bool helpers return false only with m_failure
// set, so callers just pass false upwards, and the error number is read from m_failure at the end.
class Operation {
public:
    Operation(SHFILEOPSTRUCT& op, FileOperationQuestions& questions)
        : m_op(op), m_questions(questions), m_silent(op.fFlags & FOF_SILENT),
          m_noConfirm(op.fFlags & FOF_NOCONFIRMATION) {}

    int Run();

private:
    // `folder` decides between rmdir and unlink in Undo. Entries stand in the order they were
    // made, so a folder comes before its contents.
    struct Created {
        std::string path;
        bool folder;
    };

    int RunDelete(const std::vector<std::string>& sources);
    int RunCopyMove(const std::vector<std::string>& sources, bool move);
    int RunRename(const std::vector<std::string>& sources);

    // Keeps the first failure only, so that nothing reported while the callers unwind hides the
    // cause. An error of 0 becomes EIO, since a non-zero m_failure.error is the sign of failure
    // everywhere. Returns false so that a caller can fail and return in one statement.
    bool Fail(int error, const char* verb, const std::string& path, std::string detail = {}) {
        if (!m_failure.error)
            m_failure = {error ? error : EIO, verb, path, std::move(detail)};
        return false;
    }
    // A cancel travels as a failure with ECANCELED, so it unwinds and undoes the item at work just
    // as an error does; Run recognises the code and shows no message for it.
    bool Cancelled() {
        m_op.fAnyOperationsAborted = TRUE;
        return Fail(ECANCELED, "copy", {});
    }
    bool Tick(const std::string& item, bool force);
    std::uint64_t Measure(const std::string& path, int depth);

    int AskOverwrite(const std::string& target);
    bool DeleteTree(const std::string& path);
    bool DeleteItem(const std::string& path, bool toTrash);
    bool CopyItem(const std::string& source, const std::string& target, bool overwrite, int depth);
    bool CopyFile(const std::string& source, const std::string& target, const struct stat& st, bool overwrite);
    bool CopyFolder(const std::string& source, const std::string& target, const struct stat& st, int depth);
    bool MoveItem(const std::string& source, const std::string& target, bool overwrite, int depth);
    void Undo();

    SHFILEOPSTRUCT& m_op;
    FileOperationQuestions& m_questions;
    bool m_silent;
    bool m_noConfirm;
    int m_all = 0; // yes-to-all or no-to-all once given
    Failure m_failure;
    std::vector<Created> m_created; // of the item at work
    // Expected and finished work, in bytes plus kItemWork an item. Both serve only the Progress
    // call; no decision depends on them.
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    std::chrono::steady_clock::time_point m_lastTick{};
};

// Links are never followed: an item's size is its own.
std::uint64_t Operation::Measure(const std::string& path, int depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    // Past the depth at which CopyItem gives up, a folder counts as a single item and is not
    // entered.
    if (!S_ISDIR(st.st_mode) || depth > 256)
        return kItemWork + (S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0);
    // A folder with files of 100 and 200 bytes comes to 3 * 16384 + 300 = 49452. A folder that
    // cannot be opened counts for itself alone.
    std::uint64_t total = kItemWork;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                total += Measure(Join(path, entry->d_name), depth + 1);
        }
        ::closedir(dir);
    }
    return total;
}

// Reports progress and takes the user's cancel. False means the cancel is already recorded, so the
// caller only has to return. Unforced calls get through at most once in 100 ms, which keeps the
// copy loop from flooding the questions object. A silent operation makes no Progress call and so
// cannot be cancelled here.
bool Operation::Tick(const std::string& item, bool force) {
    if (m_silent)
        return true;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastTick < std::chrono::milliseconds(100))
        return true;
    m_lastTick = now;
    if (!m_questions.Progress(m_op.hwnd, m_op.wFunc, m_done, m_total, item))
        return Cancelled();
    return true;
}

// A to-all answer is remembered in m_all for the rest of the operation, across all its sources.
// Any answer that is not known counts as cancel, so a stray value never overwrites a file.
int Operation::AskOverwrite(const std::string& target) {
    if (m_noConfirm || m_all == FileOperationQuestions::kYesToAll)
        return kIdYes;
    if (m_all == FileOperationQuestions::kNoToAll)
        return kIdNo;
    int answer = m_questions.AskOverwrite(m_op.hwnd, target);
    if (answer == FileOperationQuestions::kYesToAll || answer == FileOperationQuestions::kNoToAll) {
        m_all = answer;
        answer = answer == FileOperationQuestions::kYesToAll ? kIdYes : kIdNo;
    }
    return answer == kIdYes || answer == kIdNo ? answer : kIdCancel;
}

// Going backwards empties a folder before its rmdir. As rmdir takes only empty folders, one that
// has meanwhile received something else stays. Errors are ignored here: the failure that led to
// the undo is the one to report.
void Operation::Undo() {
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) {
        if (it->folder)
            ::rmdir(it->path.c_str());
        else
            ::unlink(it->path.c_str());
    }
    m_created.clear();
}

// Deletes for good and depth first. The lstat makes a link to a folder count as a link: it is
// unlinked and what it names stays. An item that has vanished meanwhile counts as deleted, hence
// the passes for ENOENT.
bool Operation::DeleteTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || Fail(errno, "delete", path);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Fail(errno, "delete", path);
        return true;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return Fail(errno, "delete", path);
    // The names are collected and the folder closed before anything is deleted, so readdir never
    // walks a folder that is changing and the recursion holds no descriptor open per level.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        if (!DeleteTree(Join(path, name)))
            return false;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return Fail(errno, "delete", path);
    return true;
}

bool Operation::DeleteItem(const std::string& path, bool toTrash) {
    if (!Exists(path))
        return Fail(errno, "delete", path);
    // Receives the companion path that IsTrashedItemPath reports. It is unlinked only once the
    // tree is gone, so a failed delete leaves it in place.
    std::string info;
    if (toTrash && IsTrashedItemPath(path, &info)) {
        // Already in the trash: deleting it there is for good.
        if (!DeleteTree(path))
            return false;
        ::unlink(info.c_str());
        return true;
    }
    if (toTrash)
        return MoveToTrash(path) || Fail(errno, "move to the trash", path,
                                         errno == EXDEV ? "its volume has no trash" : std::string());
    return DeleteTree(path);
}

int Operation::RunDelete(const std::vector<std::string>& sources) {
    const bool toTrash = m_op.fFlags & FOF_ALLOWUNDO;
    // One question covers all sources, naming the first and giving the count. A refusal returns
    // without setting m_failure, so Run shows no message.
    if (!m_noConfirm && !m_questions.AskDelete(m_op.hwnd, sources.front(), sources.size(), toTrash ? TRUE : FALSE)) {
        m_op.fAnyOperationsAborted = TRUE;
        return ECANCELED;
    }
    // Each source counts the same, whatever its size, because the loop below adds the same amount
    // for each.
    m_total = sources.size() * kItemWork;
    for (const std::string& path : sources) {
        if (!Tick(path, true))
            return ECANCELED;
        if (!DeleteItem(path, toTrash))
            return m_failure.error;
        m_done += kItemWork;
    }
    return 0;
}

bool Operation::CopyFile(const std::string& source, const std::string& target, const struct stat& st,
                         bool overwrite) {
    // O_NONBLOCK: a FIFO that took a file's place must not hang the worker.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0)
        return Fail(errno, "copy", source);
    // The caller's lstat was made before the open, so the type is checked again on the descriptor,
    // which can no longer change to another file.
    struct stat now {};
    if (::fstat(in, &now) != 0 || !S_ISREG(now.st_mode)) {
        ::close(in);
        return Fail(ENOENT, "copy", source, "it changed while it was copied");
    }
    std::string temp;
    int out = -1;
    // O_EXCL refuses a taken name, so n rises until one is free; any other error ends the search.
    // The temporary lies in the target's own folder so that the final rename stays within one file
    // system. Mode 0600 keeps the content to the owner until the real mode is set.
    for (int n = 0; n < 1000 && out < 0; ++n) {
        temp = Join(ParentOf(target), ".hrbl-copy-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        // Saved first because close may change errno.
        int error = errno;
        ::close(in);
        return Fail(error, "copy", source, error == EACCES ? "the target folder cannot be written" : std::string());
    }
    bool ok = true;
    int error = 0;
    bool useRange = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t got = -1;
        // copy_file_range copies up to 1 MiB a round inside the kernel. With null offsets it moves
        // both file positions on, so if it turns out not to be supported the read and write branch
        // continues from the same place.
        if (useRange) {
            got = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
            if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                useRange = false;
                continue;
            }
        } else {
            buffer.resize(1 << 20);
            got = ::read(in, buffer.data(), buffer.size());
            // write may take less than it is given, so it is repeated until the whole block is
            // out.
            for (ssize_t put = 0; got > 0 && put < got;) {
                ssize_t n = ::write(out, buffer.data() + put, std::size_t(got - put));
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    // Sends a write error down the same path as a read error, with errno still
                    // that of the write.
                    got = -1;
                    break;
                }
                put += n;
            }
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            ok = false;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        m_done += std::uint64_t(got);
        // `error` stays 0 here: Tick has recorded the cancel, and the return at the end then adds
        // no second failure.
        if (!Tick(source, false)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Mode and times are set on the temporary, before the rename, so the target appears complete.
    // The times come after the last write, which would change them again. Set-user and set-group
    // bits are not carried over: 04755 becomes 0755.
    if (ok) {
        ::fchmod(out, st.st_mode & 07777 & ~(S_ISUID | S_ISGID));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    // close can be the first call to report a delayed write error, so it is checked before the
    // temporary takes the target's name.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        // Without consent to overwrite, a target that has appeared since the caller looked makes
        // the rename fail with EEXIST and is not replaced.
        int rc = overwrite ? ::rename(temp.c_str(), target.c_str()) : RenameNoReplace(temp, target);
        if (rc == 0) {
            // A replaced target is not recorded: Undo would delete the new file and could not
            // bring the old one back.
            if (!overwrite)
                m_created.push_back({target, false});
            return true;
        }
        error = errno;
    }
    ::unlink(temp.c_str());
    return m_failure.error ? false : Fail(error, "copy", source);
}

bool Operation::CopyFolder(const std::string& source, const std::string& target, const struct stat& st, int depth) {
    struct stat there {};
    if (Exists(target, &there)) {
        if (!S_ISDIR(there.st_mode))
            return Fail(EEXIST, "copy", source, "a file of that name is in the target folder");
    } else {
        // Starts with owner access only, whatever the source's mode: a read-only 0555 folder could
        // not take its own contents. The real mode follows after the last item.
        if (::mkdir(target.c_str(), 0700) != 0)
            return Fail(errno, "copy", source);
        m_created.push_back({target, true});
    }
    DIR* dir = ::opendir(source.c_str());
    if (!dir)
        return Fail(errno, "copy", source);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes questions and progress come in name order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string to = Join(target, name);
        bool overwrite = false;
        struct stat existing {};
        // A folder in the way raises no question: a source folder merges into it, and a source
        // file fails on it.
        if (Exists(to, &existing) && !S_ISDIR(existing.st_mode)) {
            int answer = AskOverwrite(to);
            if (answer == kIdCancel)
                return Cancelled();
            // A declined file is skipped and only marks the operation as partly aborted; the rest
            // of the folder is still copied.
            if (answer == kIdNo) {
                m_op.fAnyOperationsAborted = TRUE;
                continue;
            }
            overwrite = true;
        }
        if (!CopyItem(Join(source, name), to, overwrite, depth + 1))
            return false;
    }
    // st_mode is still 0 only when the target was not there before, so a folder that already
    // existed keeps its own mode.
    if (!there.st_mode)
        ::chmod(target.c_str(), st.st_mode & 07777);
    return true;
}

// Copies one item by its own type, with links copied as links. CopyFolder calls back here for each
// entry with depth + 1, and the limit of 256 ends a runaway nesting with ELOOP.
bool Operation::CopyItem(const std::string& source, const std::string& target, bool overwrite, int depth) {
    if (depth > 256)
        return Fail(ELOOP, "copy", source);
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return Fail(errno, "copy", source);
    m_done += kItemWork;
    if (!Tick(source, false))
        return false;
    if (S_ISDIR(st.st_mode))
        return CopyFolder(source, target, st, depth);
    if (S_ISREG(st.st_mode))
        return CopyFile(source, target, st, overwrite);
    // symlink and mkfifo refuse an existing name, so a target the user agreed to overwrite is
    // removed first. CopyFile has returned above and needs none of this, since its rename replaces
    // the target.
    if (overwrite) {
        struct stat there {};
        if (Exists(target, &there) && !S_ISDIR(there.st_mode) && ::unlink(target.c_str()) != 0)
            return Fail(errno, "copy", source);
    }
    if (S_ISLNK(st.st_mode)) {
        // A link's size is the length of its text, so "../lib" gives 6 + 1 bytes, the extra one
        // for the NUL that readlink does not write. Some file systems report 0, and then 4095 is
        // used.
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : 4095) + 1);
        ssize_t n = ::readlink(source.c_str(), link.data(), link.size() - 1);
        if (n < 0)
            return Fail(errno, "copy", source);
        link[std::size_t(n)] = '\0';
        if (::symlink(link.data(), target.c_str()) != 0)
            return Fail(errno, "copy", source);
        m_created.push_back({target, false});
        return true;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(target.c_str(), st.st_mode & 0777) != 0)
            return Fail(errno, "copy", source);
        m_created.push_back({target, false});
        return true;
    }
    return Fail(ENOTSUP, "copy", source, "it is a device or socket, not a file");
}

// Tries a rename first and copies only when the volumes differ. Folder onto folder is merged by
// calling itself for each entry, so within one merge some entries may be renamed and others
// copied.
bool Operation::MoveItem(const std::string& source, const std::string& target, bool overwrite, int depth) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return Fail(errno, "move", source);
    // RunCopyMove counts one kItemWork a source for a move, so the entries of a merged folder add
    // nothing.
    if (depth == 0)
        m_done += kItemWork;
    if (!Tick(source, false))
        return false;
    struct stat there {};
    const bool exists = Exists(target, &there);
    if (exists && S_ISDIR(st.st_mode) && S_ISDIR(there.st_mode)) {
        // Folder onto folder: its items join the target one by one.
        DIR* dir = ::opendir(source.c_str());
        if (!dir)
            return Fail(errno, "move", source);
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        // Set when the user keeps a target file: its source stays too, and so the source folder
        // must stay.
        bool kept = false;
        for (const std::string& name : names) {
            const std::string to = Join(target, name);
            bool over = false;
            struct stat existing {};
            if (Exists(to, &existing) && !(S_ISDIR(existing.st_mode))) {
                int answer = AskOverwrite(to);
                if (answer == kIdCancel)
                    return Cancelled();
                if (answer == kIdNo) {
                    m_op.fAnyOperationsAborted = TRUE;
                    kept = true;
                    continue;
                }
                over = true;
            }
            if (!MoveItem(Join(source, name), to, over, depth + 1))
                return false;
        }
        // ENOTEMPTY is let pass because a file declined deeper down leaves its subfolder, and thus
        // this folder, in place without being a failure.
        if (!kept && ::rmdir(source.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY)
            return Fail(errno, "move", source);
        return true;
    }
    // A folder and a non-folder never replace each other, even when the user agreed to overwrite.
    if (exists && (S_ISDIR(st.st_mode) || S_ISDIR(there.st_mode)))
        return Fail(EEXIST, "move", source,
                    S_ISDIR(there.st_mode) ? "a folder of that name is in the target folder"
                                           : "a file of that name is in the target folder");
    int rc = overwrite ? ::rename(source.c_str(), target.c_str()) : RenameNoReplace(source, target);
    if (rc == 0)
        return true;
    // Only EXDEV, source and target on different volumes, is a reason to copy; any other error
    // ends the move.
    if (errno != EXDEV)
        return Fail(errno, "move", source);
    // Another volume: a whole copy first, then the source goes.
    m_created.clear();
    if (!CopyItem(source, target, overwrite, depth))
        return false;
    // The copy is whole from here on. Forgetting what was made keeps Undo from removing it if
    // deleting the source fails halfway, when the copy may be the only complete one.
    m_created.clear();
    if (!DeleteTree(source)) {
        // DeleteTree has recorded "delete"; the new verb makes the message say that it was the
        // moved source that could not be removed.
        m_failure.verb = "remove the moved";
        return false;
    }
    return true;
}

int Operation::RunCopyMove(const std::vector<std::string>& sources, bool move) {
    std::vector<std::string> targets;
    const std::vector<std::string> to = SplitFileNameList(m_op.pTo ? m_op.pTo : "");
    // The targets are taken one to one only if there are as many as sources. Otherwise the first
    // name is the folder for all sources, even with FOF_MULTIDESTFILES set.
    const bool multiple = (m_op.fFlags & FOF_MULTIDESTFILES) && to.size() == sources.size() && to.size() > 0;
    if (!multiple) {
        if (to.empty())
            return EINVAL;
        const std::string& folder = to.front();
        struct stat st {};
        // A folder copied into itself fails before anything is made.
        const std::string realFolder = Canonical(folder);
        for (const std::string& source : sources) {
            struct stat item {};
            const std::string realSource = CanonicalItem(source);
            if (::lstat(source.c_str(), &item) == 0 && S_ISDIR(item.st_mode) &&
                (realFolder == realSource || IsInside(realFolder, realSource))) {
                Fail(EINVAL, move ? "move" : "copy", source, "the target folder is inside the source folder");
                return m_failure.error;
            }
        }
        // stat follows links here, so a link to a folder serves as a target folder.
        if (::stat(folder.c_str(), &st) != 0) {
            // The target folder is made, as the shell makes it.
            std::string path;
            // Makes each missing folder on the way. For "/a/b/c" the search starts at 1, past the
            // leading slash, and `path` becomes "/a", "/a/b" and at last the whole name, when
            // `next` is npos and ends the loop.
            for (std::size_t at = 0; at != std::string::npos;) {
                std::size_t next = folder.find('/', at + 1);
                path = folder.substr(0, next);
                if (!path.empty() && !Exists(path) && ::mkdir(path.c_str(), 0777) != 0) {
                    Fail(errno, "create", folder);
                    break;
                }
                at = next;
            }
            if (m_failure.error)
                return m_failure.error;
        } else if (!S_ISDIR(st.st_mode)) {
            Fail(ENOTDIR, move ? "move into" : "copy into", folder);
            return m_failure.error;
        }
        for (const std::string& source : sources)
            targets.push_back(Join(folder, NameOf(source)));
    } else {
        targets = to;
    }
    // A move within a volume renames whole items: they count as one each.
    if (!m_silent) {
        for (const std::string& source : sources)
            m_total += move ? kItemWork : Measure(source, 0);
    }
    const char* verb = move ? "move" : "copy";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        std::string target = targets[i];
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) {
            Fail(errno, verb, source);
            break;
        }
        const std::string realSource = CanonicalItem(source);
        const std::string realTarget = CanonicalItem(target);
        bool overwrite = false;
        // Canonical names are compared, so two spellings that reach the same item through linked
        // folders are still found equal.
        if (realSource == realTarget) {
            if (move)
                continue; // already there
            if (!(m_op.fFlags & FOF_RENAMEONCOLLISION)) {
                Fail(EEXIST, verb, source, "the source and the target are the same");
                break;
            }
            target = MakeCollisionName(ParentOf(target), NameOf(target));
        } else if (S_ISDIR(st.st_mode) && IsInside(realTarget, realSource)) {
            Fail(EINVAL, verb, source, "the target folder is inside the source folder");
            break;
        } else if (struct stat there {}; Exists(target, &there)) {
            // Folder onto folder passes without a question and with `overwrite` false; CopyFolder
            // or MoveItem then asks about the files inside.
            if (m_op.fFlags & FOF_RENAMEONCOLLISION) {
                target = MakeCollisionName(ParentOf(target), NameOf(target));
            } else if (!(S_ISDIR(there.st_mode) && S_ISDIR(st.st_mode))) {
                int answer = AskOverwrite(target);
                if (answer == kIdCancel) {
                    Cancelled();
                    break;
                }
                if (answer == kIdNo) {
                    m_op.fAnyOperationsAborted = TRUE;
                    continue;
                }
                overwrite = true;
            }
        }
        // Earlier sources are finished and stay as they are; Undo must touch only the item now
        // starting.
        m_created.clear();
        bool ok = move ? MoveItem(source, target, overwrite, 0) : CopyItem(source, target, overwrite, 0);
        if (!ok) {
            Undo();
            break;
        }
    }
    m_created.clear();
    // Still 0 when the user declined some items: only fAnyOperationsAborted tells of those.
    return m_failure.error;
}

// Takes exactly one source and one target, both full names. An existing target is never replaced
// but fails with EEXIST.
int Operation::RunRename(const std::vector<std::string>& sources) {
    const std::vector<std::string> to = SplitFileNameList(m_op.pTo ? m_op.pTo : "");
    if (to.size() != 1 || sources.size() != 1)
        return EINVAL;
    if (RenameNoReplace(sources.front(), to.front()) != 0)
        Fail(errno, "rename", sources.front());
    return m_failure.error;
}

int Operation::Run() {
    const std::vector<std::string> sources = SplitFileNameList(m_op.pFrom ? m_op.pFrom : "");
    // Stays in force for an empty source list or an unknown wFunc.
    int rc = EINVAL;
    if (!sources.empty()) {
        switch (m_op.wFunc) {
        case FO_DELETE: rc = RunDelete(sources); break;
        case FO_COPY: rc = RunCopyMove(sources, false); break;
        case FO_MOVE: rc = RunCopyMove(sources, true); break;
        case FO_RENAME: rc = RunRename(sources); break;
        default: break;
        }
    }
    // Cancels are not shown, nor are results returned without a recorded failure, such as EINVAL
    // for a missing target.
    if (m_failure.error && m_failure.error != ECANCELED && !(m_op.fFlags & FOF_NOERRORUI)) {
        std::string text = "Cannot " + m_failure.verb + " \"" + m_failure.path + "\": " +
                           (m_failure.detail.empty() ? std::string(std::strerror(m_failure.error)) : m_failure.detail) +
                           ".";
        m_questions.ReportFailure(m_op.hwnd, text);
    }
    // Runs on every way through, also after bad arguments, so the questions object can rely on it
    // to close what it opened.
    m_questions.Finished(m_op.hwnd);
    return rc;
}

} // namespace

int SHFileOperation(SHFILEOPSTRUCT* operation) {
    if (!operation)
        return EINVAL;
    operation->fAnyOperationsAborted = FALSE;
    // The questions are looked up once, so installing others affects only operations that start
    // later.
    Operation run(*operation, CurrentFileOperationQuestions());
    return run.Run();
}

// Null brings back the defaults.
void SetFileOperationQuestions(FileOperationQuestions* questions) {
    Installed().store(questions);
}

FileOperationQuestions& CurrentFileOperationQuestions() {
    static DefaultQuestions defaults;
    FileOperationQuestions* installed = Installed().load();
    return installed ? *installed : defaults;
}

// Builds the NUL-separated form that SplitFileNameList reads: "/a" and "/b" give "/a\0/b\0\0".
// Empty names are left out because an empty name marks the end of the list and would hide those
// after it.
std::string MakeFileNameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        list += name;
        list += '\0';
    }
    list += '\0';
    return list;
}

// With size 0 the list must end in an empty name, as nothing else stops the walk. With a size the
// walk stays within it, and a last name without its NUL is still returned.
std::vector<std::string> SplitFileNameList(const char* list, std::size_t size) {
    std::vector<std::string> names;
    if (!list)
        return names;
    std::size_t at = 0;
    while ((size == 0 || at < size) && list[at]) {
        std::size_t length = size ? ::strnlen(list + at, size - at) : std::strlen(list + at);
        names.emplace_back(list + at, length);
        at += length + 1;
    }
    return names;
}

// Finds the first free name counting from 2, with the number before the last extension: "a.tar.gz"
// gives "a.tar (2).gz". A folder "v1.2" has no extension and gives "v1.2 (2)", and a leading dot
// starts none, so ".rc" gives ".rc (2)". The name is only found, not reserved.
std::string MakeCollisionName(const std::string& folder, const std::string& name) {
    std::string title = name, extension;
    struct stat st {};
    const bool isFolder = ::stat(Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (std::size_t dot = name.find_last_of('.'); !isFolder && dot != std::string::npos && dot > 0) {
        title = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (unsigned n = 2;; ++n) {
        std::string candidate = title + " (" + std::to_string(n) + ")" + extension;
        if (!Exists(Join(folder, candidate)))
            return Join(folder, candidate);
    }
}

} // namespace win
