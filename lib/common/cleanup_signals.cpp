#include "lib/common/cleanup_signals.h"
#include "lib/common/messages.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {
// Fixed storage, so that the handler reads it without allocating or locking.
// A slot's name is written before its state becomes `live`, and the state is
// cleared before the name may change.
constexpr int kSlots = 16;
enum : int { slotFree = 0, slotClaimed = 1, slotLive = 2 };
struct Slot {
  std::atomic<int> state{slotFree};
  char path[PATH_MAX];
};
Slot slots[kSlots];
const char* programName = "";
size_t programNameLength = 0;
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

extern "C" void removeTemporariesAndExit(int signal) {
  for (Slot& s : slots)
    if (s.state.load(std::memory_order_acquire) == slotLive) ::unlink(s.path);
  (void)!::write(2, programName, programNameLength);
  (void)!::write(2, message::stoppedBySignal, sizeof message::stoppedBySignal - 1);
  // The default action ends the process by the same signal once the handler
  // returns (the signal is blocked until then).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}
}  // namespace

void installCleanupSignals(const char* program) {
  programName = program;
  programNameLength = std::strlen(program);
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue; // e.g. nohup
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndExit;
    sigfillset(&action.sa_mask); // one cleanup at a time
    ::sigaction(signal, &action, nullptr);
  }
}

int registerTemporaryFile(const char* path) {
  const size_t n = std::strlen(path);
  if (n >= PATH_MAX) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int expected = slotFree;
    if (!slots[k].state.compare_exchange_strong(expected, slotClaimed)) continue;
    std::memcpy(slots[k].path, path, n + 1);
    slots[k].state.store(slotLive, std::memory_order_release);
    return k;
  }
  return -1;
}

void unregisterTemporaryFile(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(slotFree, std::memory_order_release);
}
