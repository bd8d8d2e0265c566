// Splitting and joining Windows command lines: joining any argument list and
// splitting it again gives the list back, and splitting any text stays within
// the text's own length.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Processes.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr std::size_t kMaxArguments = 32;

std::string shown(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (const std::string& a : arguments) {
    if (out.size() > 1) out += ", ";
    out += '<' + a + '>';
  }
  return out + "]";
}

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "command_line_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void checkRoundTrip(const std::vector<std::string>& arguments) {
  const std::string line = platform::joinCommandLine(arguments);
  const std::vector<std::string> back = platform::splitCommandLine(line);
  if (back != arguments)
    broken("split(join(args)) differs from args",
           "args:  " + shown(arguments) + "\nline:  <" + line + ">\nsplit: " + shown(back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;

  // The raw bytes as a command line: at most one argument per character plus one,
  // and the split form survives a join.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> split = platform::splitCommandLine(text);
  if (split.size() > text.size() + 1)
    broken("more arguments than characters", "line: <" + text + ">\nsplit: " + shown(split));
  std::size_t characters = 0;
  for (const std::string& a : split) characters += a.size();
  if (characters > text.size())
    broken("arguments hold more characters than the line", "line: <" + text + ">\nsplit: " + shown(split));
  if (text.find('\0') == std::string::npos) checkRoundTrip(split);

  // The same bytes as an argument list, NUL removed (no command line can carry it).
  FuzzedDataProvider provider(data, size);
  std::vector<std::string> arguments;
  while (provider.remaining_bytes() > 0 && arguments.size() < kMaxArguments) {
    std::string argument = provider.ConsumeRandomLengthString(256);
    std::erase(argument, '\0');
    arguments.push_back(std::move(argument));
  }
  checkRoundTrip(arguments);
  return 0;
}
