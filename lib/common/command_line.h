// What both programs' command lines share: warnings, numbers, the default
// thread count and the stem of a file name.
#pragma once
#include <string>
#include <vector>

#include "lib/common/sink.h"

// Prints "PROGRAM: warning: MESSAGE" and a line break on standard error, after
// whatever standard output holds.
void warn(const char* program, const std::string& message);

// What both programs do first: with the single argument "--help" or
// "--version", prints `help` or `version` and returns true (the run ends
// there, with status 0).
bool answeredHelpOrVersion(int argc, char** argv, const char* help, const char* version, Sink& console);

// After the command line is read: with "--quiet" the console is silenced;
// each warning of the command line is printed.
void applyCommandLine(const char* program, bool quiet, const std::vector<std::string>& warnings, Sink& console);

// True when `text` is an optional sign followed by one or more decimal digits
// and nothing else.
bool isDecimalNumber(const char* text);

// The CPUs this process may run on (its affinity mask), at least 1; the
// machine's count where the mask cannot be read.
int availableCpus();

// The path up to the first "." of its last component (the whole path when
// that component has none): "./x.dna" gives "./x", "sub.d/x.y" gives "sub.d/x".
std::string pathStem(const std::string& path);

// True when standard input is a terminal: only then may a program wait for a key.
bool inputIsTerminal();
