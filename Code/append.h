// Word index of the sequence buffer: for every word value the ascending chain
// of the positions where that word starts; plus the forward and inverse
// (reverse-complement) word values, in full and rolling forms.
#pragma once
#include <cstdint>
#include <vector>

#include "Code/types.h"

struct WordIndex {
  std::vector<int32_t> repeatTable; // per word value: first position of its chain, -1 if none
  std::vector<int32_t> appendTable; // per position: the next position of its chain, -1 at the end
};

// Allocates the two tables at full size (failures end the run).
void allocateWordIndex(WordIndex& w, const Sequence& q);

// Indexes positions 0 .. file_size - L_size - 1 (the last complete word cannot serve).
void repeat_table(WordIndex& w, const Sequence& q);

// Chain cursor: the successor of `position`, or -1 at the chain's end or at or
// after `currentPosition`.
inline int32_t NextRepeatPosition(const WordIndex& w, int32_t position, int32_t currentPosition) {
  int32_t next = w.appendTable[static_cast<size_t>(position)];
  return next >= currentPosition ? -1 : next;
}

// Word value at `position`, or L_max when the window runs past the end of the buffer.
int32_t set_value(const Sequence& q, int32_t position);
// The same from the value at position - 1.
int32_t set_value2(const Sequence& q, int32_t position, int32_t P_value);
// Value of the window's reverse complement, or L_max past the end.
int32_t set_inverse_value(const Sequence& q, int32_t position);
// The same from the inverse value at position - 1.
int32_t set_inverse2_value(const Sequence& q, int32_t position, int32_t P_value);
