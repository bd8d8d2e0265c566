#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "system_wrappers/TraceCallSite.h"

// The process-wide trace log: lines are queued in memory and written to a
// dated file by the writer thread "Trace".

enum TraceLevel : std::uint32_t {
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceContinuation = 0x2000,  // twelve blanks instead of a label
  kTraceAll = 0xFFFF,
};

enum TraceOutput : std::uint32_t {
  kTraceOutputFile = 0x1,
  kTraceOutputCallback = 0x2,
};

// Receives each line: from TraceLog with its module and bare message, and
// from the writer with module == nullptr and the finished file line.
using TraceCallback = void (*)(std::uint32_t level, const char* module, const char* text, std::size_t length);

void TraceLog(std::uint32_t level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));
void TraceLog(std::uint32_t level, const char* module, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Once per process; later calls do nothing. outputMask 0 means every output.
void InitTrace(const char* name, std::uint32_t outputMask, TraceCallback callback);
void SetTraceFilter(std::uint32_t filter);
void SetTraceFile(const char* baseName);

// Writes queued lines now; waits at most timeoutMs. True when all lines
// queued before the call reached the file.
bool FlushTrace(int timeoutMs);

// Waits at most timeoutMs for the log cleaner started by InitTrace to finish
// its pass; true when it has (or was never started).
bool WaitForLogCleaner(int timeoutMs);

// Path of the open trace file, empty when there is none.
std::string TraceFilePath();

// Debugger output for code that runs without the trace log (probe modes).
void debugPrint(std::uint32_t levelMask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Call-site convention of every diagnostic line of the program.
#define LUMO_TRACE(level, fmt, ...) \
  ::TraceLog((level), "COMMON", "(%s:%d,%s) " fmt, LUMO_TRACE_FILE, __LINE__, LUMO_TRACE_FUNC __VA_OPT__(, ) __VA_ARGS__)
#define LUMO_INFO(fmt, ...) LUMO_TRACE(kTraceInfo, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LUMO_WARN(fmt, ...) LUMO_TRACE(kTraceWarning, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LUMO_ERROR(fmt, ...) LUMO_TRACE(kTraceError, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LUMO_DEBUG(fmt, ...) LUMO_TRACE(kTraceDebug, fmt __VA_OPT__(, ) __VA_ARGS__)

// debugPrint with the same convention: "%s(%s:%d,%s) ..." with the label first.
#define LUMO_DEBUG_PRINT(level, label, fmt, ...)                                                \
  ::debugPrint((level), "%s(%s:%d,%s) " fmt, (label), __FILE__, __LINE__, LUMO_TRACE_FUNC __VA_OPT__(, ) \
                   __VA_ARGS__)

// Writes what is queued, stops the writer and releases the trace object once
// no call uses it; later TraceLog calls are dropped.
void ShutdownTrace();
