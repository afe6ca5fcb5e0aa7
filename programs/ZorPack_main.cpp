// ZorPack: compresses one file, optionally against a reference.
#include <cstdio>

#include "lib/common/cleanup_signals.h"
#include "lib/compress/compressor.h"
#include "lib/common/failure.h"

int main(int argc, char** argv) {
  // Line by line, so that progress shows as it happens through a pipe too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  installCleanupSignals("ZorPack");
  Sink console{stdout, nullptr};
  int status;
  try {
    status = ZorPackMain(argc, argv, console);
  } catch (const Failure& failure) {
    if (!console.file) console.file = stderr; // --quiet: the failure still shows
    status = reportFailure(failure, console);
  } catch (...) {
    try {
      status = reportFailure(unexpectedFailure("ZorPack"), console);
    } catch (...) { // not even the message's memory
      std::fputs("Can't allocate enough memory!\n", stdout);
      status = 255;
    }
  }
  std::fflush(stdout);
  return status;
}
