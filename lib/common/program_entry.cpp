#include "lib/common/program_entry.h"

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "lib/common/cleanup_signals.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

int runProgram(const char* program, int (*body)(int, char**, Sink&), int argc, char** argv) {
  // Line by line, so that progress shows as it happens through a pipe too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#if defined(__GLIBC__)
  // Blocks of 256 KiB and more come straight from the system and go back to
  // it when freed. The allocator would otherwise raise that limit after the
  // first large free and keep the search's grown and shrunk tables in its
  // heap, where the old copies add to the peak.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  installCleanupSignals(program);
  Sink console{stdout, nullptr};
  int status;
  try {
    status = body(argc, argv, console);
  } catch (const Failure& failure) {
    if (!console.file) console.file = stderr; // --quiet: the failure still shows
    status = reportFailure(failure, console);
  } catch (...) {
    try {
      status = reportFailure(unexpectedFailure(program), console);
    } catch (...) { // not even the message's memory
      std::fputs(message::outOfMemory, stdout);
      status = 255;
    }
  }
  std::fflush(stdout);
  return status;
}
