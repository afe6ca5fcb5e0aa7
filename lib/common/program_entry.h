// The entry both programs share: line-buffered standard output, the clean-up
// of unfinished outputs on signals, and every failure turned into its message
// and exit status.
#pragma once
#include "lib/common/sink.h"

// Runs `body` (runZorPack or runZorUnpack) and returns the process's exit
// status: body's, or 255 after the message of whatever it threw.
int runProgram(const char* program, int (*body)(int, char**, Sink&), int argc, char** argv);
