// Pins the calling thread (and so the threads and programs it starts) to the
// first processor of its affinity mask for the object's lifetime; the mask
// comes back however the scope is left.
#pragma once
#include <gtest/gtest.h>
#include <sched.h>

class OneProcessor {
 public:
  OneProcessor() {
    EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OneProcessor() { EXPECT_EQ(sched_setaffinity(0, sizeof saved_, &saved_), 0); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  // The processors of the mask before.
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_;
};
