// Process-wide signal setup for both programs: a write over the file-size
// limit fails as an ordinary write error instead of killing the process, and
// an interrupt or termination removes the temporary output files first.
#pragma once

// Ignores SIGXFSZ; on SIGINT, SIGTERM and SIGHUP (unless ignored at start)
// unlinks every registered temporary file, says so on standard error
// ("`program`: stopped by a signal; ..."), then ends by the same signal with
// its default action (status 128 + signal number as a shell reports it).
// `program` must outlive the process (a string literal).
void installCleanupSignals(const char* program);

// Registers a temporary file for removal on those signals; returns its slot,
// or -1 when the name does not fit (the file is then only not removed by a
// signal). Async-signal-safe to read from the handler.
int registerTemporaryFile(const char* path);
// Forgets a slot (before the file is renamed or removed). -1 is ignored.
void unregisterTemporaryFile(int slot);
