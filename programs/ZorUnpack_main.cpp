// ZorUnpack: restores a file compressed by ZorPack.
#include <cstdio>

#include "Decode/ZorUnpack.h"
#include "shared/error.h"

int main(int argc, char** argv) {
  // Line by line, so that progress shows as it happens through a pipe too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Sink console{stdout, nullptr};
  int status;
  try {
    status = ZorUnpackMain(argc, argv, console);
  } catch (const Failure& failure) {
    if (!console.file) console.file = stderr; // --quiet: the failure still shows
    status = reportFailure(failure, console);
  }
  std::fflush(stdout);
  return status;
}
