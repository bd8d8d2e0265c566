#include <string>
#include <vector>

#include "platform/Processes.h"

namespace platform {

// Windows argument rules: 2n backslashes + quote -> n backslashes and a quote
// toggle; 2n+1 backslashes + quote -> n backslashes and a literal quote;
// backslashes elsewhere are literal; "" inside quotes is a literal quote.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> out;
  std::string current;
  bool inQuotes = false;
  bool haveArgument = false;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  while (i < n) {
    const char c = commandLine[i];
    if (c == '\\') {
      std::size_t slashes = 0;
      while (i < n && commandLine[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && commandLine[i] == '"') {
        current.append(slashes / 2, '\\');
        if (slashes % 2) {
          current += '"';
          ++i;
        }
      } else {
        current.append(slashes, '\\');
      }
      haveArgument = true;
      continue;
    }
    if (c == '"') {
      if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        inQuotes = !inQuotes;
        ++i;
      }
      haveArgument = true;
      continue;
    }
    if (!inQuotes && (c == ' ' || c == '\t')) {
      if (haveArgument) out.push_back(current);
      current.clear();
      haveArgument = false;
      ++i;
      continue;
    }
    current += c;
    haveArgument = true;
    ++i;
  }
  if (haveArgument) out.push_back(current);
  return out;
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& argument : arguments) {
    if (!out.empty()) out += ' ';
    const bool needsQuotes = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
    if (!needsQuotes) {
      out += argument;
      continue;
    }
    out += '"';
    std::size_t slashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      if (c == '"') {
        out.append(slashes * 2 + 1, '\\');
        out += '"';
      } else {
        out.append(slashes, '\\');
        out += c;
      }
      slashes = 0;
    }
    out.append(slashes * 2, '\\');
    out += '"';
  }
  return out;
}

std::string executableFileName(const std::string& baseName) { return baseName; }

}  // namespace platform
