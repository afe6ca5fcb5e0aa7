#include "lib/compress/search_threads.h"

#include <algorithm>
#include <climits>
#include <new>
#include <system_error>

#include "lib/common/failure.h"
#include "lib/common/messages.h"

namespace {
// The search's tables (edit paths, edit lists, dominance lists, the pruning's
// memo and potentials) grow as a search needs them.
Failure searchMemoryFailure() {
  return Failure(message::searchMemory, 255, false, message::searchMemoryDetail);
}
}  // namespace

SearchPool::SearchPool(const Sequence& q, const WordIndex& w, int threads, int32_t segmentLength)
    : q_(q), w_(w) {
  const int32_t from = q.referenceLength, n = q.textLength - q.referenceLength;
  if (threads <= 1 || n <= 0) return; // the walk searches every position itself
  // Sixteen segments a thread keep the threads busy to the end; each costs a
  // few searches by the walk where it joins the segment's path.
  if (segmentLength <= 0) segmentLength = std::max<int32_t>(4096, n / (16 * threads) + 1);
  const size_t count = static_cast<size_t>((static_cast<int64_t>(n) + segmentLength - 1) / segmentLength);
  segments_ = std::vector<Segment>(count);
  for (size_t k = 0; k < count; ++k) {
    Segment& s = segments_[k];
    s.from = from + static_cast<int32_t>(static_cast<int64_t>(k) * segmentLength);
    s.to = static_cast<int32_t>(std::min<int64_t>(q.textLength, s.from + static_cast<int64_t>(segmentLength)));
    s.entry.store(s.from);
  }
  window_ = 4 * static_cast<size_t>(threads);
  // A thread that cannot be started leaves its share to the others and to
  // the walk, which claims segments itself: the results are the same.
  try {
    for (int k = 1; k < threads; ++k) workers_.emplace_back([this] { work(); });
  } catch (const std::exception&) { // std::system_error, or std::bad_alloc for the list
  }
  try {
    enter(0, from);
  } catch (...) { // the first segment's failure: no destructor runs for a pool not yet made
    stopWorkers();
    throw;
  }
}

SearchPool::~SearchPool() { stopWorkers(); }

void SearchPool::stopWorkers() {
  stop_.store(true);
  for (Segment& s : segments_) s.entry.store(INT32_MAX); // gives up the searches under way
  walked_.fetch_add(1);
  walked_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

// Searches the next unclaimed segment, if any is left; with `wait`, first
// waits until it lies within the window ahead of the walk, else gives up
// when it does not. False when there was none to search.
bool SearchPool::claimAndSearch(SearchState& st, bool wait) {
  size_t k = next_.load();
  for (;;) {
    if (k >= segments_.size() || stop_.load()) return false;
    const size_t at = walked_.load();
    if (k >= at + window_) {
      if (!wait) return false;
      walked_.wait(at);
      k = next_.load();
      continue;
    }
    if (next_.compare_exchange_weak(k, k + 1)) break;
  }
  Segment& s = segments_[k];
  try {
    searchSegment(k, st);
  } catch (...) { // taken over without allocating: the walk reports it
    s.failure = std::current_exception();
  }
  st.abandonBelow = nullptr;
  s.done.store(true, std::memory_order_release);
  s.done.notify_all();
  return true;
}

void SearchPool::work() {
  try {
    SearchState st;
    while (claimAndSearch(st, true)) {
    }
  } catch (...) { // no state for the thread: it searches nothing, the others and the walk do
  }
}

// Raises the entry of segment k and of those after it that lie below g: a
// path that reaches g by a jump has jumped over them.
void SearchPool::postEntry(size_t k, int32_t g) {
  for (; k < segments_.size() && segments_[k].from < g; ++k) {
    int32_t seen = segments_[k].entry.load();
    while (seen < g && !segments_[k].entry.compare_exchange_weak(seen, g)) {
    }
  }
}

// The segment's own walk: from its start, after as many literals as there can
// be at most (so that it takes no repeat the real walk would not take there);
// or, once an earlier path has jumped into the segment, from where it landed.
void SearchPool::searchSegment(size_t k, SearchState& st) {
  Segment& s = segments_[k];
  st.abandonBelow = &s.entry;
  int32_t d = s.from - q_.referenceLength;
  PositionResult r;
  int32_t g = s.from;
  while (g < s.to) {
    const int32_t entry = s.entry.load(std::memory_order_relaxed);
    if (entry > g) {
      s.skipped.emplace_back(g, entry);
      g = entry;
      d = 0;
      continue;
    }
    try {
      searchAhead(st, q_, w_, g, r);
    } catch (const SearchAbandoned&) {
      continue;
    }
    if (r.cut > 0) s.cutAt.push_back(g);
    if (r.gain > 0 && repeatTaken(r.gain, d)) {
      const int32_t next = g + r.info.repeatLength + q_.minRepeatLength;
      s.found.push_back({g, r.gain, static_cast<int32_t>(s.results.size())});
      s.skipped.emplace_back(g + 1, next);
      s.results.push_back(std::move(r));
      r = PositionResult{};
      g = next;
      d = 0;
      continue;
    }
    if (r.gain > 0) s.found.push_back({g, r.gain, -1});
    ++d;
    ++g;
  }
  if (g > s.to) postEntry(k + 1, g);
}

const PositionResult& SearchPool::searchHere(int32_t g) {
  ++searchedByWalk_;
  try {
    searchAhead(state_, q_, w_, g, here_);
  } catch (const std::bad_alloc&) {
    throw searchMemoryFailure();
  }
  return here_;
}

// Moves the walk, now at g, into segment k once that has been searched
// (searching other segments meanwhile), and releases the one it leaves.
void SearchPool::enter(size_t k, int32_t g) {
  if (k > 0) {
    Segment& old = segments_[k - 1];
    std::vector<Found>().swap(old.found);
    std::vector<PositionResult>().swap(old.results);
    std::vector<std::pair<int32_t, int32_t>>().swap(old.skipped);
    std::vector<int32_t>().swap(old.cutAt);
  }
  current_ = k;
  walked_.store(k);
  walked_.notify_all();
  Segment& s = segments_[k];
  if (g > s.from) postEntry(k, g); // the walk jumped to g: positions before it are not needed
  while (!s.done.load(std::memory_order_acquire))
    if (!claimAndSearch(state_, false)) s.done.wait(false, std::memory_order_acquire);
  if (s.failure) {
    try {
      std::rethrow_exception(s.failure);
    } catch (const std::bad_alloc&) {
      throw searchMemoryFailure();
    }
  }
  cursor_ = 0;
  gap_ = 0;
  cutCursor_ = 0;
}

const PositionResult& SearchPool::result(int32_t g, int32_t repeatDistance) {
  if (segments_.empty()) return searchHere(g);
  while (g >= segments_[current_].to) enter(current_ + 1, g);
  const Segment& s = segments_[current_];
  while (gap_ < s.skipped.size() && s.skipped[gap_].second <= g) ++gap_;
  if (gap_ < s.skipped.size() && s.skipped[gap_].first <= g) return searchHere(g); // not searched there
  while (cutCursor_ < s.cutAt.size() && s.cutAt[cutCursor_] < g) ++cutCursor_;
  const int32_t cuts = cutCursor_ < s.cutAt.size() && s.cutAt[cutCursor_] == g;
  while (cursor_ < s.found.size() && s.found[cursor_].g < g) ++cursor_;
  if (cursor_ == s.found.size() || s.found[cursor_].g != g) {
    none_.cut = cuts;
    return none_;
  }
  const Found& f = s.found[cursor_];
  if (f.taken >= 0) return s.results[static_cast<size_t>(f.taken)];
  if (repeatTaken(f.gain, repeatDistance)) return searchHere(g); // only its gain was kept
  gainOnly_.gain = f.gain;
  gainOnly_.cut = cuts;
  return gainOnly_;
}
