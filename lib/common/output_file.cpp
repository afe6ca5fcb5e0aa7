/*
 * Picks the file to replace, opens a temporary one beside it and moves it over the target at the
 * end. Calls run open or openTemporary, write, close, commit; commit closes first if that was not
 * done. A failed close or rename ends in fail(), which unlinks the temporary file and gives up its
 * signal slot, while error_ keeps the errno for reason().
 */
#include "lib/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/common/cleanup_signals.h"

namespace {
// A temporary name next to `target`, hidden, unique to this process.
std::string temporaryName(const std::string& target, unsigned attempt) {
  // With process 42, "out/a.fa" gives "out/.a.fa.42-0.part"; staying in the same folder keeps the
  // later rename within one file system.
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200); // leaves room within a file name's 255 bytes
  return folder + "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
}
}  // namespace

bool OutputFile::open() { return openAs(false); }
bool OutputFile::openTemporary() { return openAs(true); }

bool OutputFile::openAs(bool temporaryOnly) {
  error_ = 0;
  target_ = finalName_;
  struct stat link;
  // A rename onto a symbolic link would replace the link itself, so the target becomes the
  // resolved path.
  if (::lstat(finalName_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(finalName_.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  mode_t mode = 0666; // less the umask, as for any new file
  bool keepMode = false;
  struct stat existing;
  if (::stat(target_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      error_ = EISDIR;
      return false;
    }
    if (!S_ISREG(existing.st_mode)) {
      if (temporaryOnly) return false;
      file_ = openFile(target_, "wb");
      if (!file_) error_ = errno;
      return file_ != nullptr;
    }
    // The rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (::access(target_.c_str(), W_OK) != 0) { // the file would not have been writable in place
      error_ = errno;
      return false;
    }
    mode = existing.st_mode & 0777;
    keepMode = true;
  }
  int fd = -1;
  // O_EXCL refuses a name already taken, and only that error moves on to the next number.
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary_ = temporaryName(target_, attempt);
    fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error_ = errno;
    temporary_.clear();
    return false;
  }
  slot_ = registerTemporaryFile(temporary_.c_str());
  // The umask has already cut the mode given to open, so the replaced file's permissions are set
  // explicitly.
  if (keepMode) (void)::fchmod(fd, mode);
  file_.reset(::fdopen(fd, "wb"));
  if (!file_) {
    error_ = errno;
    ::close(fd);
    fail();
    return false;
  }
  return true;
}

bool OutputFile::write(const void* data, size_t size) {
  if (!file_) return false;
  if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size) {
    error_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::close() {
  if (closed_) return true;
  if (!file_) return false;
  // An error flagged by an earlier write may leave errno at 0 here; EIO then stands in.
  errno = 0;
  bool ok = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
  if (!ok) error_ = errno ? errno : EIO;
  // release() empties file_, so a later write() returns false.
  if (std::fclose(file_.release()) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  if (!ok) {
    fail();
    return false;
  }
  closed_ = true;
  return true;
}

bool OutputFile::commit() {
  if (committed_) return true;
  if (!close()) return false;
  // Without a temporary name the output went directly to the target, and closing it was enough.
  if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    fail();
    return false;
  }
  unregisterTemporaryFile(slot_);
  slot_ = -1;
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  if (committed_) return;
  file_.reset();
  fail();
}

void OutputFile::fail() {
  // Unlinking comes before unregistering, so the name stays registered until the file is gone.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  unregisterTemporaryFile(slot_);
  slot_ = -1;
  closed_ = false;
}

std::string OutputFile::reason() const { return std::strerror(error_ ? error_ : EIO); }
