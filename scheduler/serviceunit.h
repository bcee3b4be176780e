// The service that runs the system scheduler ("hrblsche -v") without a
// logged-on user: a systemd user unit named after the service,
// "HRBLNTService.service" in $XDG_CONFIG_HOME/systemd/user, enabled and
// started by the service program HRBLNTService ("-i"), removed by it
// ("-u"). Installed means enabled. Lingering keeps the user's service
// manager running without a session; the service program turns it on only
// when it was off, and notes that it did, so that removal turns off only
// what it turned on.
//
// The service manager's tools are run by path, arguments one by one, never
// through a shell; HRBL_SYSTEMCTL and HRBL_LOGINCTL name others (tests).
#pragma once

#include <string>
#include <vector>

inline constexpr char kServiceName[] = "HRBLNTService";
inline constexpr char kServiceUnitName[] = "HRBLNTService.service";

std::string ServiceUnitFolder();
std::string ServiceUnitPath();
// Where the service program notes that it turned lingering on.
std::string ServiceStatePath();
std::string ServiceLogPath();

// The unit for the scheduler at that path; false (text empty) for a path
// the unit cannot hold (a line break).
bool ServiceUnitText(const std::string& schedulerPath, std::string& text);
// The program the unit at the path starts; empty when there is no unit or
// no readable ExecStart.
std::string ServiceUnitProgram(const std::string& unitPath);

std::string SystemctlPath();
std::string LoginctlPath();
// Runs the program with its arguments and waits (bounded); its exit status,
// or -1 when it could not run or did not end in time. out gets its output.
int RunServiceTool(const std::vector<std::string>& argv, std::string* out = nullptr);

// "systemctl --user is-enabled": the scheduler's test of the service.
bool IsServiceInstalled();
