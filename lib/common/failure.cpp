/*
 * Turns fatal conditions into thrown Failure objects and, at the program's entry, into output and
 * an exit status. The throwing helpers fix the status at 255; reportFailure() prints and returns
 * the status to its caller rather than exiting, and unexpectedFailure() first converts other
 * exceptions into the same type.
 */
#include "lib/common/failure.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "lib/common/command_line.h"
#include "lib/common/messages.h"

void error(const std::string& message) { throw Failure(message, 255, false); }

void error(const std::string& message, const std::string& detail) { throw Failure(message, 255, false, detail); }

void fileError(const std::string& message, bool waitForKey, const std::string& detail) {
  throw Failure(message, 255, waitForKey, detail);
}

int reportFailure(const Failure& failure, Sink& console) {
  console.put(failure.message);
  // Standard error is unbuffered while this stream may not be, so without the flush the detail
  // could appear before the message.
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
    // Rethrows the exception being handled to find its type; called outside a catch block, this
    // would terminate the program.
    throw;
  } catch (const std::bad_alloc&) {
    return Failure(message::outOfMemory, 255, false, message::outOfMemoryDetail(program));
  } catch (const std::system_error& e) {
    return Failure(message::cannotStartThread, 255, false, message::cannotStartThreadDetail(program, e.what()));
  } catch (const std::exception& e) {
    return Failure(message::internalError, 255, false, message::internalErrorDetail(program, e.what()));
  } catch (...) {
    return Failure(message::internalError, 255, false, {});
  }
}
