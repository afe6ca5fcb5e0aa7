#include "Code/append.h"

#include <new>

#include "shared/error.h"

void allocateWordIndex(WordIndex& w, const Sequence& q) {
  try {
    w.repeatTable.assign(static_cast<size_t>(q.L_max), -1);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #13\n");
  }
  try {
    w.appendTable.assign(static_cast<size_t>(q.file_size), -1);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #14\n");
  }
}

namespace {
// Puts `position` at the front of the chain of `value`. Positions are inserted
// from the last to the first, so every chain ends up ascending.
inline void set_table(WordIndex& w, int32_t position, int32_t value) {
  w.appendTable[static_cast<size_t>(position)] = w.repeatTable[static_cast<size_t>(value)];
  w.repeatTable[static_cast<size_t>(value)] = position;
}
}  // namespace

void repeat_table(WordIndex& w, const Sequence& q) {
  const int32_t last = q.file_size - q.L_size - 1; // last indexed position
  if (last < 0) return;
  if (q.L_size == 0) { // the empty word: every position has value 0
    for (int32_t p = last; p >= 0; --p) set_table(w, p, 0);
    return;
  }
  const int shift = (q.L_size - 1) * q.L_bits;
  int32_t value = set_value(q, last);
  set_table(w, last, value);
  for (int32_t p = last - 1; p >= 0; --p) {
    value = (value >> q.L_bits) | (q.alphabet.char_to_int[q.at(p)] << shift);
    set_table(w, p, value);
  }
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
