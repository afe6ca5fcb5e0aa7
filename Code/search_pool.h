// Searches of many walk positions at once, on several threads, each with its
// own search state; the text and the word index are shared read-only.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Code/search.h"

class SearchPool {
 public:
  SearchPool(const Sequence& q, const WordIndex& w, int threads);
  ~SearchPool();
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;

  // Fills results[k] with the search of position from + k, for k < count.
  // Position `from` is always searched; a later position that a repeat found
  // in the batch covers is likely to be jumped over by the walk and may be
  // left unsearched (its `searched` flag stays false).
  void run(int32_t from, int32_t count, std::vector<PositionResult>& results);
  int threads() const { return static_cast<int>(states_.size()); }

 private:
  void work(size_t worker);
  void drain(size_t worker);

  const Sequence& q_;
  const WordIndex& w_;
  std::vector<SearchState> states_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  // The batch being searched. The two counters that every thread writes sit
  // on cache lines of their own, apart from the batch's read-only bounds.
  int32_t from_ = 0, end_ = 0;
  std::vector<PositionResult>* results_ = nullptr;
  alignas(64) std::atomic<int32_t> next_{0};
  alignas(64) std::atomic<int32_t> covered_{0}; // positions below this lie inside a repeat found in the batch
  char pad_[64 - sizeof(std::atomic<int32_t>)] = {};
};
