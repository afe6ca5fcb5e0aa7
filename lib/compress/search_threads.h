// The searches the walk needs, on one thread or ahead of the walk on several.
//
// With several threads the input is cut into segments, each searched by one
// thread position after position along a walk of its own: a repeat that this
// walk takes makes it jump, as the real walk would. The real walk then takes
// the results in order. Where its path differs from a segment's (at the start
// of a segment, or where a repeat is taken by one and not the other), it
// searches the positions it needs itself, so its result never depends on the
// segments' guesses. Each thread's positions follow each other, so that the
// read-ahead of the text and of the index serves the thread that asked.
#pragma once
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "lib/compress/repeat_search.h"

class SearchPool {
 public:
  // `segmentLength` 0 chooses it from the input and the thread count.
  SearchPool(const Sequence& q, const WordIndex& w, int threads, int32_t segmentLength = 0);
  ~SearchPool();
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;

  // The search of position g for the walk, which reaches g after
  // `repeatDistance` literals; g ascends from call to call. The gain is always
  // the search's; the repeat itself is filled in whenever the walk takes it.
  // Valid until the next call.
  const PositionResult& result(int32_t g, int32_t repeatDistance);

  // Positions the walk had to search itself.
  int64_t searchedByWalk() const { return searchedByWalk_; }

 private:
  // Positions of one segment whose search gains, ascending. `taken` indexes
  // the segment's results, for those its own walk took; -1 otherwise (only the
  // gain is kept).
  struct Found {
    int32_t g;
    int32_t gain;
    int32_t taken;
  };
  struct Segment {
    int32_t from = 0, to = 0;
    // Where the segment's walk is to go on from: raised past a position when
    // an earlier path jumps over it, which gives up a search there.
    std::atomic<int32_t> entry{0};
    std::vector<Found> found;
    std::vector<PositionResult> results;
    std::vector<std::pair<int32_t, int32_t>> skipped; // ranges [a, b) the segment's walk did not search, ascending
    std::vector<int32_t> cutAt;   // positions whose search the effort limit cut
    std::exception_ptr failure;
    std::atomic<bool> done{false};
  };

  void work();
  bool claimAndSearch(SearchState& st, bool wait);
  void searchSegment(size_t k, SearchState& st);
  void postEntry(size_t k, int32_t g);
  const PositionResult& searchHere(int32_t g);
  void enter(size_t k, int32_t g);
  // Stops and joins the workers (the searches under way give up).
  void stopWorkers();

  const Sequence& q_;
  const WordIndex& w_;
  std::vector<Segment> segments_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<size_t> next_{0};   // the next segment to claim
  alignas(64) std::atomic<size_t> walked_{0}; // the segment the walk is in
  size_t window_ = 0;                         // segments claimed at most this far ahead of the walk

  // The walk's side.
  SearchState state_;
  PositionResult here_, gainOnly_, none_;
  size_t current_ = 0; // segment of the walk's position
  size_t cursor_ = 0;  // first entry of its `found` at or past the walk's position
  size_t gap_ = 0;     // first range of its `skipped` that does not end at or before it
  size_t cutCursor_ = 0; // first entry of its `cutAt` at or past the walk's position
  int64_t searchedByWalk_ = 0;
};
