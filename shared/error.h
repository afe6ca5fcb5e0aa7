// Fatal errors. The library never ends the process: a failure is thrown as
// `Failure` and unwinds to the program's entry, which prints the message as
// given (nothing added), optionally waits for one character (only when standard
// input is a terminal), and exits.
#pragma once
#include <exception>
#include <string>

#include "shared/sink.h"

struct Failure : std::exception {
  std::string message;     // printed exactly as given
  int status = 255;        // exit status (the -1 of the classic interface)
  bool waitForKey = false; // wait for one character on a terminal's standard input after printing

  Failure(std::string m, int s, bool wait) : message(std::move(m)), status(s), waitForKey(wait) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// Ends the run with `message` and status 255.
[[noreturn]] void error(const std::string& message);

// Ends the run with `message`, status 255, then a one-character wait when `waitForKey`.
// Used for files named by the user that cannot be opened or written.
[[noreturn]] void fileError(const std::string& message, bool waitForKey);

// What a program's entry does with a failure: print it, wait if asked and standard
// input is a terminal, return the status.
int reportFailure(const Failure& failure, Sink& console);
