// ZorUnpack: restores a file compressed by ZorPack.
#include <cstdio>

#include "Decode/ZorUnpack.h"
#include "shared/cleanup_signals.h"
#include "shared/error.h"

int main(int argc, char** argv) {
  installCleanupSignals();
  Sink console{stdout, nullptr};
  int status;
  try {
    status = ZorUnpackMain(argc, argv, console);
  } catch (const Failure& failure) {
    status = reportFailure(failure, console);
  } catch (...) {
    status = reportFailure(unexpectedFailure("ZorUnpack"), console);
  }
  std::fflush(stdout);
  return status;
}
