#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class IChildProcess;
}

// Runs this executable hidden with one probe flag and returns the child's exit
// code, or 0 when it could not start or had to be killed after 10 s.
std::uint32_t runSelfProbe(const char* flag);

namespace process_helper {

inline constexpr int kChildTimeoutMs = 10000;

// Runs the host's daemon with one command. Returns 0 (finished), -1 (not
// started) or -2 (timed out); exitCode is the child's code, or -1 unless it
// finished by itself.
int check_lumo_helper(const std::wstring& command, int& exitCode);

// Starts a program through the shell ("open", or "runas" when elevated); the
// caller waits for it and ends it. Null when it could not start.
std::unique_ptr<platform::IChildProcess> createNewProcess(const std::wstring& exePath, const std::wstring& parameters,
                                                          bool elevated);

// The same launches with an explicit executable, for callers that already know it.
std::uint32_t runProbeProcess(const std::string& executable, const char* flag);
// Starts `program` with an argument vector (never through a shell) as a
// child this process owns (ended with it when it quits), and waits for it;
// same answers as check_lumo_helper.
int runChild(const std::string& program, const std::vector<std::string>& arguments, int& exitCode);
// The same for a child of this program that createNewProcess would start
// un-elevated, with its log lines; the child is owned, so it cannot outlive
// this process's quitting the way a shell start can.
int runOwnedProcess(const std::string& program, const std::vector<std::string>& arguments, int& exitCode);
int runDaemonCommand(const std::string& daemonPath, const std::wstring& command, int& exitCode);

}  // namespace process_helper
