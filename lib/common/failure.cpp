#include "lib/common/failure.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "lib/common/command_line.h"

void error(const std::string& message) { throw Failure(message, 255, false); }

void error(const std::string& message, const std::string& detail) { throw Failure(message, 255, false, detail); }

void fileError(const std::string& message, bool waitForKey, const std::string& detail) {
  throw Failure(message, 255, waitForKey, detail);
}

int reportFailure(const Failure& failure, Sink& console) {
  console.put(failure.message);
  if (console.file) std::fflush(console.file);
  if (!failure.detail.empty()) {
    // On a terminal that shows both streams, the detail starts a line of its own.
    const bool ownLine = failure.message.empty() || failure.message.back() == '\n';
    if (!ownLine && console.file == stdout && ::isatty(1) && ::isatty(2)) std::fputc('\n', stderr);
    std::fputs(failure.detail.c_str(), stderr);
  }
  if (failure.waitForKey && inputIsTerminal()) (void)std::getchar();
  return failure.status;
}

Failure unexpectedFailure(const char* program) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Failure("Can't allocate enough memory!\n", 255, false,
                   formatText("%s: the memory ran out; the run is stopped and no output file is written.\n", program));
  } catch (const std::system_error& e) {
    return Failure("Can't start a thread!\n", 255, false,
                   formatText("%s: a thread could not be started (%s); try fewer threads (-t).\n", program, e.what()));
  } catch (const std::exception& e) {
    return Failure("Internal error!\n", 255, false, formatText("%s: %s\n", program, e.what()));
  } catch (...) {
    return Failure("Internal error!\n", 255, false, {});
  }
}
