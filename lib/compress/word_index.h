// Word index of the sequence buffer: for every word value the ascending chain
// of the positions where that word starts; plus the forward and inverse
// (reverse-complement) word values, in full and rolling forms.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "lib/common/huge_pages.h"
#include "lib/compress/sequence.h"

// The chains are stored one after the other, each ascending, so that a walk
// along a chain reads consecutive memory.
struct WordIndex {
  HugePageVector<int32_t> chainStart; // per word value v: chain v is positions[chainStart[v] .. chainStart[v + 1])
  HugePageVector<int32_t> positions;  // the indexed positions, grouped by word value

  std::span<const int32_t> chain(int32_t value) const {
    const auto v = static_cast<size_t>(value);
    return {positions.data() + chainStart[v], static_cast<size_t>(chainStart[v + 1] - chainStart[v])};
  }
};

// Allocates the two tables at full size (failures end the run).
void allocateWordIndex(WordIndex& w, const Sequence& q);

// Indexes positions 0 .. textLength - wordLength - 1 (the last complete word cannot
// serve), on up to `threads` threads; the index is the same for any number.
void buildWordIndex(WordIndex& w, const Sequence& q, int threads = 1);

// The forward and inverse word values at `position` (inverse wordValueCount without
// DNA), read from the packed text for DNA (inline: the search asks for them
// several times a position).
void wordValuesOfText(const Sequence& q, int32_t position, int32_t& forward, int32_t& inverse);
inline void wordValues(const Sequence& q, int32_t position, int32_t& forward, int32_t& inverse) {
  if (q.packed.empty() || q.wordLength <= 0 || q.wordLength > PackedText::kWindow) {
    wordValuesOfText(q, position, forward, inverse);
    return;
  }
  if (position < 0 || position + q.wordLength > q.textLength) {
    forward = inverse = q.wordValueCount;
    return;
  }
  // The packed window holds base position + k at bits 2k: read forwards it is
  // the reverse complement's value (complement: x ^ 3), read backwards the
  // forward value.
  const uint64_t mask = static_cast<uint64_t>(q.wordValueCount) - 1;
  inverse = static_cast<int32_t>((PackedText::window(q.packed.forward, position) & mask) ^ mask);
  forward = static_cast<int32_t>(PackedText::window(q.packed.reverse, q.textLength - position - q.wordLength) & mask);
}

// Word value at `position`, or wordValueCount when the window runs past the end of the buffer.
int32_t wordValueAt(const Sequence& q, int32_t position);
// Value of the window's reverse complement, or wordValueCount past the end.
int32_t inverseWordValueAt(const Sequence& q, int32_t position);
