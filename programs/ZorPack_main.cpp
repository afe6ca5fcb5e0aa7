// ZorPack: compresses one file, optionally against a reference.
#include <cstdio>

#include "Code/ZorPack.h"
#include "shared/error.h"

int main(int argc, char** argv) {
  // Line by line, so that progress shows as it happens through a pipe too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Sink console{stdout, nullptr};
  int status;
  try {
    status = ZorPackMain(argc, argv, console);
  } catch (const Failure& failure) {
    if (!console.file) console.file = stderr; // --quiet: the failure still shows
    status = reportFailure(failure, console);
  }
  std::fflush(stdout);
  return status;
}
