// Fatal errors. The library never ends the process: a failure is thrown as
// `Failure` and unwinds to the program's entry, which prints the message as
// given (nothing added), optionally waits for one character (only when standard
// input is a terminal), and exits. A failure may carry a detail for the user,
// printed on standard error after the message, where the message alone does
// not say what happened.
#pragma once
#include <exception>
#include <string>

#include "lib/common/sink.h"

struct Failure : std::exception {
  std::string message;     // printed exactly as given
  int status = 255;        // exit status (the -1 of the classic interface)
  bool waitForKey = false; // wait for one character on a terminal's standard input after printing
  std::string detail;      // for standard error, with its line end; may be empty

  Failure(std::string m, int s, bool wait, std::string d = {})
      : message(std::move(m)), status(s), waitForKey(wait), detail(std::move(d)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// Ends the run with `message` and status 255.
[[noreturn]] void error(const std::string& message);
// The same, with a detail for standard error.
[[noreturn]] void error(const std::string& message, const std::string& detail);

// Ends the run with `message`, status 255, then a one-character wait when `waitForKey`.
// Used for files named by the user that cannot be opened or written.
[[noreturn]] void fileError(const std::string& message, bool waitForKey, const std::string& detail = {});

// Inside a catch block of a program's entry: the failure that an exception
// other than Failure stands for (memory or a thread that ran out where no
// message of its own was given), so that it too ends with a message and 255.
Failure unexpectedFailure(const char* program);

// What a program's entry does with a failure: print it (the detail on
// standard error), wait if asked and standard input is a terminal, return the status.
int reportFailure(const Failure& failure, Sink& console);
