// ZorPack: compresses one file, optionally against a reference.
#include <cstdio>

#include "Code/ZorPack.h"
#include "shared/cleanup_signals.h"
#include "shared/error.h"

int main(int argc, char** argv) {
  installCleanupSignals();
  Sink console{stdout, nullptr};
  int status;
  try {
    status = ZorPackMain(argc, argv, console);
  } catch (const Failure& failure) {
    status = reportFailure(failure, console);
  } catch (...) {
    status = reportFailure(unexpectedFailure("ZorPack"), console);
  }
  std::fflush(stdout);
  return status;
}
