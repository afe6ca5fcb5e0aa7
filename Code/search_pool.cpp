#include "Code/search_pool.h"

SearchPool::SearchPool(const Sequence& q, const WordIndex& w, int threads)
    : q_(q), w_(w), states_(static_cast<size_t>(std::max(threads, 1))) {
  for (size_t k = 1; k < states_.size(); ++k) workers_.emplace_back([this, k] { work(k); });
}

SearchPool::~SearchPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Takes positions of the current batch until none is left.
void SearchPool::drain(size_t worker) {
  for (;;) {
    int32_t g = next_.fetch_add(1, std::memory_order_relaxed);
    if (g >= end_) return;
    PositionResult& r = (*results_)[static_cast<size_t>(g - from_)];
    if (g > from_ && g < covered_.load(std::memory_order_relaxed)) continue;
    searchAhead(states_[worker], q_, w_, g, r);
    if (r.gain > 0) {
      const int32_t end = g + r.info.repeatLength + q_.min_repeat_length;
      int32_t seen = covered_.load(std::memory_order_relaxed);
      while (seen < end && !covered_.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
      }
      // Let the claim counter skip over the covered positions at once.
      int32_t at = next_.load(std::memory_order_relaxed);
      while (at < end && !next_.compare_exchange_weak(at, std::min(end, end_), std::memory_order_relaxed)) {
      }
    }
  }
}

void SearchPool::work(size_t worker) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    drain(worker);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) finished_.notify_one();
    }
  }
}

void SearchPool::run(int32_t from, int32_t count, std::vector<PositionResult>& results) {
  if (results.size() < static_cast<size_t>(count)) results.resize(static_cast<size_t>(count));
  // Positions that the claim counter jumps over are never touched: clear every
  // flag first, so that no result of an earlier batch passes for one of these.
  for (int32_t k = 0; k < count; ++k) results[static_cast<size_t>(k)].searched = false;
  results_ = &results;
  from_ = from;
  end_ = from + count;
  next_.store(from, std::memory_order_relaxed);
  covered_.store(from, std::memory_order_relaxed);
  if (!workers_.empty() && count > 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = static_cast<int>(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
    drain(0);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
  } else {
    drain(0);
  }
}
