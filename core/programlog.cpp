// The program log: file choice, clearing and dated files by the "Log Clear"
// mode, and the lines of every thread funnelled into one CLog.
//
// The writer pointer is only read (WriteLog) and replaced (InitLogFile)
// inside CLog's process-wide lock, which is never destroyed; so an engine
// thread logging while the option page re-inits the log writes to the old
// writer or the new one, never to a deleted one.
#include "core/programlog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/corestrings.h"
#include "core/log.h"
#include "core/options.h"
#include "platform/base/resources.h"

std::string g_strLogPath;
std::string g_strBrowseLogPath;
std::string g_strTransferLogPath;

namespace {

constexpr const char* kLogSection = "Log";

struct PeriodNames {
    const char* year;
    const char* month;
    const char* day;
};

PeriodNames PeriodValueNames(int change) {
    if (change)
        return {"Change Year", "Change Month", "Change Day"};
    return {"Clear Year", "Clear Month", "Clear Day"};
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The calendar day of a stored date; false for no date (year 0) and for a
// date outside years from 1900, months 1-12 and days 1-31. Day 31 of a
// shorter month runs on into the next, as a calendar conversion does.
bool StoredDayNumber(int year, int month, int day, long long& days) {
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    days = DaysFromCivil(year, static_cast<unsigned>(month), 1) + (day - 1);
    return true;
}

std::tm LocalDate(std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// The "Name" of the log and its kin: machine value in service mode, else the
// profile; an empty stored name counts as none, since an empty path would
// put the session logs into whatever the current folder is.
std::string ReadLogName(CBriskBApp& app, const char* profileName, const char* machineName,
                        const std::string& machineKey, const std::string& defaultName) {
    std::string name = g_bServiceMode ? ReadMachineString(machineKey, machineName, defaultName)
                                      : app.GetProfileString(kLogSection, profileName, defaultName.c_str());
    return name.empty() ? defaultName : name;
}

bool ReadPeriodDay(CBriskBApp& app, int change, const std::string& machineKey, long long& days) {
    PeriodNames names = PeriodValueNames(change);
    auto read = [&](const char* name) {
        return g_bServiceMode ? static_cast<int>(ReadMachineDword(machineKey, name, 0))
                              : static_cast<int>(app.GetProfileInt(kLogSection, name, 0));
    };
    int year = read(names.year);
    int month = read(names.month);
    int day = read(names.day);
    return StoredDayNumber(year, month, day, days);
}

void RemoveFile(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str()); // a missing file is fine
}

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t done = ::write(fd, p, left);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += done;
        left -= static_cast<std::size_t>(done);
    }
    return true;
}

// Start of the file name within a path.
std::size_t NameStart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's '.', or npos. Only the file name counts: a
// dot in a folder name ("~/.local/...") is no extension.
std::size_t ExtensionDot(const std::string& path) {
    std::size_t dot = path.rfind('.');
    return dot == std::string::npos || dot < NameStart(path) ? std::string::npos : dot;
}

} // namespace

std::string SessionLogPath(const std::string& logPath, const char* extension) {
    std::size_t dot = ExtensionDot(logPath);
    return (dot == std::string::npos ? logPath : logPath.substr(0, dot)) + extension;
}

void AppendDateToName(std::string& path, std::time_t time) {
    std::size_t dot = ExtensionDot(path);
    std::string extension;
    if (dot != std::string::npos) {
        extension = path.substr(dot);
        path.erase(dot);
    }
    if (!path.empty() && path.back() != '/')
        path += ' ';
    std::tm local = LocalDate(time);
    char date[48];
    std::snprintf(date, sizeof date, "(%04u-%02u-%02u)", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
    path += date;
    path += extension;
}

void AppendLogLine(const std::string& path, win::UINT id) {
    if (path.empty())
        return;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text;
    if (win::LoadString(CoreModule(), id, text)) {
        std::tm local = LocalDate(std::time(nullptr));
        char stamp[128];
        std::size_t length = std::strftime(stamp, sizeof stamp, "%x %X ", &local);
        std::string line(stamp, length);
        line += text;
        line += "\r\n";
        if (WriteAll(fd, line))
            ::fdatasync(fd);
    }
    ::close(fd);
}

void CBriskBApp::WriteLog(std::string text, std::string source) {
    if (!g_optFtpLog)
        return;
    std::string line;
    if (g_bQuietMode && !g_strJobName.empty())
        line = g_strJobName + " - " + text;
    else if (!source.empty())
        line = source + " - " + text;
    else
        line = std::move(text);
    std::lock_guard<std::recursive_mutex> guard(CLog::ProcessLock());
    if (m_pLog)
        m_pLog->Write(std::move(line));
}

void CBriskBApp::InitLogFile(std::string machineKey) {
    InitLogFile(std::move(machineKey), std::time(nullptr));
}

void CBriskBApp::InitLogFile(std::string machineKey, std::time_t now) {
    const std::string defaultName = JoinFolderPath(GetProgramLogFolder(), "ftp.log");
    const bool dated = g_optFtpLogClear == 3 && g_optFtpDayClear != 0;
    std::string name;
    if (dated) {
        if (LogPeriodElapsed(now, 1, machineKey)) {
            name = ReadLogName(*this, "Name", "Log Name", machineKey, defaultName);
            AppendDateToName(name, now);
            WriteProfileString(kLogSection, "Current Name", name.c_str());
            if (g_bMachineKeyWritable && !machineKey.empty())
                WriteMachineString(machineKey, "Current Log Name", name);
            StampLogPeriod(now, 1, machineKey);
        } else {
            name = ReadLogName(*this, "Current Name", "Current Log Name", machineKey, defaultName);
        }
    } else {
        name = ReadLogName(*this, "Name", "Log Name", machineKey, defaultName);
    }
    std::string browsePath = g_optFtpBrowseLog ? SessionLogPath(name, ".bog") : std::string();
    std::string transferPath = g_optFtpTransferLog ? SessionLogPath(name, ".tog") : std::string();

    if (!dated) {
        bool clear = g_optFtpLogClear == 1;
        if (g_optFtpLogClear == 2 && g_optFtpDayClear != 0) {
            long long stored = 0;
            if (LogPeriodElapsed(now, 0, machineKey)) {
                StampLogPeriod(now, 0, machineKey);
                clear = true;
            } else if (!ReadPeriodDay(*this, 0, machineKey, stored)) {
                // First start in this mode: today becomes the day the
                // period counts from; the existing log is kept.
                StampLogPeriod(now, 0, machineKey);
            }
        }
        if (clear) {
            RemoveFile(name);
            RemoveFile(browsePath);
            RemoveFile(transferPath);
        }
    }

    auto writer = std::make_unique<CLog>(name, 1000, 1);
    {
        std::lock_guard<std::recursive_mutex> guard(CLog::ProcessLock());
        g_strLogPath = name;
        g_strBrowseLogPath = browsePath;
        g_strTransferLogPath = transferPath;
        m_pLog.swap(writer);
    }
    writer.reset(); // the previous writer; nobody else can reach it now

    std::string started;
    win::LoadString(CoreModule(), 5, started);
    WriteLog(started + "\r\n", std::string());
    if (g_optFtpBrowseLog)
        AppendLogLine(browsePath, g_bQuietMode ? 49884 : 179);
    if (g_optFtpTransferLog)
        AppendLogLine(transferPath, g_bQuietMode ? 49885 : 180);
}

win::BOOL CBriskBApp::LogPeriodElapsed(std::time_t now, int change, const std::string& machineKey) {
    long long stored = 0;
    if (!ReadPeriodDay(*this, change, machineKey, stored))
        return change ? win::TRUE : win::FALSE; // no starting date: a first dated file, no clearing
    std::tm today = LocalDate(now);
    long long days = DaysFromCivil(today.tm_year + 1900LL, static_cast<unsigned>(today.tm_mon + 1),
                                   static_cast<unsigned>(today.tm_mday)) - stored;
    long long period = change ? g_optFtpDayChange : g_optFtpDayClear;
    // Counted in calendar days, not in hours between midnights, so that the
    // 25-hour day at the end of daylight time does not end a period early.
    return days > period ? win::TRUE : win::FALSE;
}

void CBriskBApp::StampLogPeriod(std::time_t now, int change, const std::string& machineKey) {
    std::tm today = LocalDate(now);
    const int values[3] = {today.tm_year + 1900, today.tm_mon + 1, today.tm_mday};
    PeriodNames names = PeriodValueNames(change);
    const char* keys[3] = {names.year, names.month, names.day};
    for (int i = 0; i < 3; ++i) {
        WriteProfileInt(kLogSection, keys[i], values[i]);
        if (g_bMachineKeyWritable && !machineKey.empty())
            WriteMachineDword(machineKey, keys[i], static_cast<win::DWORD>(values[i]));
    }
}
