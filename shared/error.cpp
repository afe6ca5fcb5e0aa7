/*
 * Both raisers throw a Failure with status 255; reportFailure prints it, flushes so the text shows
 * before any wait for a key, and returns the status.
 */
#include "shared/error.h"

#include <cstdio>

#include "shared/command_line.h"

void error(const std::string& message) { throw Failure(message, 255, false); }

void fileError(const std::string& message, bool waitForKey) {
  throw Failure(message, 255, waitForKey);
}

int reportFailure(const Failure& failure, Sink& console) {
  console.put(failure.message);
  if (console.file) std::fflush(console.file);
  if (failure.waitForKey && inputIsTerminal()) (void)std::getchar();
  return failure.status;
}
