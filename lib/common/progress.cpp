/*
 * Prints only newly due dots: 5000 bytes with one shown adds 2 - 1 = 1.
 */
#include "lib/common/progress.h"

#include <string>

void StreamProgress::reach(int64_t bytes) {
  const int64_t due = bytes / kProgressDotBytes;
  if (due <= shown_) return;
  if (console_) console_->put(std::string(static_cast<size_t>(due - shown_), '.'));
  shown_ = due;
}
