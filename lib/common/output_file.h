// An output file that appears under its final name only once it is complete.
//
// It is written to a temporary file in the same folder, which commit() renames
// into place after flushing and closing it; until then an existing file of the
// final name stays as it was, and a file never committed is removed (also on
// SIGINT, SIGTERM and SIGHUP, see cleanup_signals.h). A final name that is a
// symbolic link has the file it points to replaced; one that is not a regular
// file (a device, a pipe) is written directly, as there is nothing to replace.
#pragma once
#include <cstdio>
#include <string>

#include "lib/common/files.h"

class OutputFile {
 public:
  explicit OutputFile(std::string finalName) : finalName_(std::move(finalName)) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. False when it cannot be created, or when the
  // final name could not be written either (a folder, a file without write
  // permission).
  bool open();
  // The same where the output goes to a temporary file (the final name is
  // missing or a regular file); elsewhere opens nothing and returns false.
  // For output written before it is known to be wanted.
  bool openTemporary();
  std::FILE* stream() const { return file_.get(); }
  // True when the whole block was written (so far without error).
  bool write(const void* data, size_t size);
  // Flushes and closes the temporary file: it is then complete. False on any
  // write error; the temporary file is then removed.
  bool close();
  // close() if not done yet, then the rename into place. False on failure;
  // the temporary file is then removed.
  bool commit();
  // Removes the temporary file, if any, unless committed.
  void discard();

  const std::string& name() const { return finalName_; }
  // What went wrong at the last failure, as the system describes it.
  std::string reason() const;

 private:
  bool openAs(bool temporaryOnly);
  void fail();
  std::string finalName_;
  std::string target_;   // the file the rename replaces
  std::string temporary_; // empty when writing directly
  OpenFile file_;
  int slot_ = -1;
  int error_ = 0;
  bool closed_ = false;
  bool committed_ = false;
};
