/*
 * Start-up helpers for command-line programs, independent of one another except that applying the
 * options prints its warnings through the single-warning function.
 */
#include "lib/common/command_line.h"
#include "lib/common/messages.h"

#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

void warn(const char* program, const std::string& warning) {
  std::fflush(stdout);
  std::fputs(message::warningLine(program, warning).c_str(), stderr);
}

bool answeredHelpOrVersion(int argc, char** argv, const char* help, const char* version, Sink& console) {
  if (argc != 2) return false;
  const bool asksHelp = std::strcmp(argv[1], "--help") == 0;
  if (!asksHelp && std::strcmp(argv[1], "--version") != 0) return false;
  console.put(asksHelp ? help : version);
  return true;
}

void applyCommandLine(const char* program, bool quiet, const std::vector<std::string>& warnings, Sink& console) {
  // Silences only the sink; the warnings below go straight to stderr and still appear.
  if (quiet) console.file = nullptr;
  for (const std::string& warning : warnings) warn(program, warning);
}

bool isDecimalNumber(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  // Rejects an empty text or a lone sign; the cast matters because isdigit is undefined for
  // negative char values.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
  return *text == '\0';
}

int availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails, for one, when the kernel's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string pathStem(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  // For "./x.dna" start is 2 and the dot is at 3, giving "./x"; a name like "a/.x" leaves just
  // "a/".
  return path.substr(0, path.find('.', start));
}

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
