#include "Code/append.h"

#include <algorithm>
#include <new>
#include <thread>

#include "shared/error.h"

namespace {
// Number of indexed positions: 0 .. file_size - L_size - 1.
int32_t indexedCount(const Sequence& q) { return std::max(q.file_size - q.L_size, 0); }

// Calls f(position, value) for every indexed position, from the last to the
// first, and before each, ahead(value) with the value kAhead positions further
// on (when there is one), so that the table entry it will need can be fetched.
constexpr int32_t kAhead = 32;
template <typename F, typename Ahead>
void forEachWordBackwards(const Sequence& q, F f, Ahead ahead) {
  const int32_t count = indexedCount(q);
  if (count == 0) return;
  if (q.L_size == 0) { // the empty word: every position has value 0
    for (int32_t p = count - 1; p >= 0; --p) f(p, 0);
    return;
  }
  const int shift = (q.L_size - 1) * q.L_bits;
  auto roll = [&](int32_t value, int32_t p) {
    return (value >> q.L_bits) | (q.alphabet.char_to_int[q.at(p)] << shift);
  };
  int32_t value = set_value(q, count - 1);
  int32_t lead = count - 1 - kAhead >= 0 ? set_value(q, count - 1 - kAhead) : 0;
  for (int32_t p = count - 1; p >= 0; --p) {
    if (p != count - 1) value = roll(value, p);
    if (p - kAhead >= 0) {
      if (p != count - 1) lead = roll(lead, p - kAhead);
      ahead(lead);
    }
    f(p, value);
  }
}
}  // namespace

void allocateWordIndex(WordIndex& w, const Sequence& q) {
  try {
    w.chainStart.assign(static_cast<size_t>(q.L_max) + 1, 0);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #13\n");
  }
  try {
    w.positions.assign(static_cast<size_t>(indexedCount(q)), 0);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #14\n");
  }
}

void repeat_table(WordIndex& w, const Sequence& q, int threads) {
  // A counting sort by word value. With chainStart[v + 1] first the end of
  // chain v, positions placed from the last to the first make every chain
  // ascend and leave chainStart[v + 1] at the chain's start. Each thread owns
  // a range of word values (and scans every position for them), so no two
  // threads write the same entry and the result does not depend on them.
  std::vector<int32_t>& s = w.chainStart;
  std::fill(s.begin(), s.end(), 0);
  const int32_t count = indexedCount(q);
  const int parts = count < (1 << 16) ? 1 : std::clamp(threads, 1, 16);
  auto inParallel = [&](auto job) {
    std::vector<std::thread> helpers;
    for (int t = 1; t < parts; ++t) helpers.emplace_back(job, t);
    job(0);
    for (std::thread& h : helpers) h.join();
  };
  // Thread t owns the word values from lowest(t) to lowest(t + 1) - 1.
  auto lowest = [&](int t) { return static_cast<int32_t>(static_cast<int64_t>(q.L_max) * t / parts); };
  inParallel([&](int t) {
    const int32_t lo = lowest(t), hi = lowest(t + 1);
    forEachWordBackwards(
        q, [&](int32_t, int32_t value) { if (value >= lo && value < hi) ++s[static_cast<size_t>(value) + 1]; },
        [&](int32_t value) { if (value >= lo && value < hi) __builtin_prefetch(&s[static_cast<size_t>(value) + 1], 1); });
  });
  for (size_t v = 1; v < s.size(); ++v) s[v] += s[v - 1];
  inParallel([&](int t) {
    const int32_t lo = lowest(t), hi = lowest(t + 1);
    forEachWordBackwards(
        q,
        [&](int32_t p, int32_t value) {
          if (value >= lo && value < hi) w.positions[static_cast<size_t>(--s[static_cast<size_t>(value) + 1])] = p;
        },
        [&](int32_t value) { if (value >= lo && value < hi) __builtin_prefetch(&s[static_cast<size_t>(value) + 1], 1); });
  });
  std::move(s.begin() + 1, s.end(), s.begin());
  s.back() = static_cast<int32_t>(w.positions.size());
}

int32_t set_value(const Sequence& q, int32_t position) {
  int32_t value = 0;
  for (int32_t i = 0; i < q.L_size; ++i) {
    if (position + i >= q.file_size) return q.L_max;
    value = (value << q.L_bits) | q.alphabet.char_to_int[q.at(position + i)];
  }
  if (position > q.file_size) return q.L_max;
  return value;
}

int32_t set_value2(const Sequence& q, int32_t position, int32_t P_value) {
  if (position + q.L_size > q.file_size) return q.L_max;
  if (q.L_size == 0) return 0;
  return ((P_value << q.L_bits) | q.alphabet.char_to_int[q.at(position + q.L_size - 1)]) & (q.L_max - 1);
}

int32_t set_inverse_value(const Sequence& q, int32_t position) {
  int32_t value = 0;
  for (int32_t i = q.L_size - 1; i >= 0; --i) {
    if (position + i >= q.file_size) return q.L_max;
    value = (value << q.L_bits) | q.alphabet.char_to_int[palindrome(q.alphabet, q.at(position + i))];
  }
  if (position > q.file_size) return q.L_max;
  return value;
}

int32_t set_inverse2_value(const Sequence& q, int32_t position, int32_t P_value) {
  if (position + q.L_size > q.file_size) return q.L_max;
  if (q.L_size == 0) return 0;
  return (P_value >> q.L_bits) +
         (q.alphabet.char_to_int[palindrome(q.alphabet, q.at(position + q.L_size - 1))]
          << ((q.L_size - 1) * q.L_bits));
}

void wordValues(const Sequence& q, int32_t position, int32_t& forward, int32_t& inverse) {
  if (!q.packed.empty() && q.L_size > 0 && q.L_size <= PackedText::kWindow) {
    if (position < 0 || position + q.L_size > q.file_size) {
      forward = inverse = q.L_max;
      return;
    }
    // The packed window holds base position + k at bits 2k: read forwards it is
    // the reverse complement's value (complement: x ^ 3), read backwards the
    // forward value.
    const uint64_t mask = static_cast<uint64_t>(q.L_max) - 1;
    inverse = static_cast<int32_t>((PackedText::window(q.packed.forward, position) & mask) ^ mask);
    forward = static_cast<int32_t>(PackedText::window(q.packed.reverse, q.file_size - position - q.L_size) & mask);
    return;
  }
  forward = set_value(q, position);
  inverse = q.CompMethod3 ? set_inverse_value(q, position) : q.L_max;
}
