// The block test: of `most` blocks of the bases after a mismatch, is one
// equal to the copy at an offset of at most `most`? A quick necessary
// condition for their alignment with `most` edits (prefix_alignment.h).
#pragma once
#include <cstdint>

#include "lib/compress/block_fields.h"
#include "lib/compress/sequence.h"

// The block test (someBlockMatches) asks one question: of `most` blocks of
// the r bases after a mismatch, is one equal to the copy at one of the
// 2 * most + 1 offsets -most .. most? Three forms give the same answer; they
// differ in how many (block, offset) pairs one operation settles, and so in
// the sizes they serve:
// - masks (anyBlockAtOffsets): one block at one offset per AND, so
//   most * (2 * most + 1) tests; any r < 30 and any block count. The only form
//   where r > 16 or most > 4, and where the offsets do not fit one window.
// - bit fields (anyBlockInFields, BlockFields): every block of two offsets
//   per 64-bit add, a block's carry reaching its top bit when it differs, so
//   most + 1 adds; needs each offset's r bases in 32 bits (r <= 16).
// - vector lanes (anyBlockInLanes, LaneFields): the fields of all offsets at
//   once in four 64-bit lanes, one AVX2 register: 2 * most + 1 <= 8 offsets,
//   so most <= 3, in the AVX2 build only.
// As the fields tell which blocks matched, those two forms can also ask the
// finer test (two of the most + 1 finer blocks must match), a stronger
// condition the masks form would pay most + 1 more tests per offset for.
// The prepared search takes the cheapest form that applies to its window;
// the plain search, and the prepared one where the reads cross windows, ask
// with the masks alone. One entry for all three measured 1-3 % more
// instructions on E. coli, and the two field forms as one kernel over one
// layout 1.2 % more: masks everywhere multiply the tests, fields cannot hold
// windows over 16 bases two offsets a word, and lanes need AVX2.
//
// The masks of the block test of r bases with `most` blocks (DNA, r < 30,
// where the blocks are at least two bases long), or null where it does not
// apply.
inline const uint64_t* blockMasksOf(const Sequence& q, int32_t r, int32_t most) {
  if (q.packed.empty() || r >= 30 || q.blockMasks.empty()) return nullptr;
  const uint64_t* masks = &q.blockMasks[static_cast<size_t>(r * most)];
  return masks[0] != 0 ? masks : nullptr;
}

// Whether one of the `most` blocks of `masks` has only zero bits in x (text
// ^ copy at one offset): that block of the text equals the copy there.
[[gnu::always_inline]] inline bool someBlockClean(uint64_t x, const uint64_t* masks, int32_t most) {
  bool hit = false;
  for (int32_t t = 0; t < most; ++t) hit |= (x & masks[t]) == 0;
  return hit;
}

// someBlockClean at one of the 2 * most + 1 copy offsets of `wide` (the copy
// from offset -most on) against `text`. Unrolled for the common block counts.
template <int Most>
[[gnu::always_inline]] inline bool anyBlockAtOffsets(uint64_t text, uint64_t wide, const uint64_t* masks, int32_t most) {
  const int32_t m = Most > 0 ? Most : most;
  bool hit = false;
  for (int32_t d = 0; d <= 2 * m; ++d) hit |= someBlockClean(text ^ (wide >> (2 * d)), masks, m);
  return hit;
}

// anyBlockAtOffsets on bit fields (BlockFields).
template <int Most>
[[gnu::always_inline]] inline bool anyBlockInFields(uint64_t text, uint64_t wide, const BlockFields& f,
                                                    const BlockFields* finer) {
  bool hit = false;
  uint64_t clean = 0; // the top bits of the finer blocks that match at some offset
  auto differ = [](uint64_t x) { return x | x >> 1; };
  int32_t d = 0;
  for (; d + 1 <= 2 * Most; d += 2) {
    const uint64_t both = ((text ^ (wide >> (2 * d))) & 0xFFFFFFFFull) | (text ^ (wide >> (2 * d + 2))) << 32;
    const uint64_t y = differ(both);
    hit |= (((y & f.low2) + f.add2) & f.tops2) != f.tops2;
    if (finer) clean |= ~((y & finer->low2) + finer->add2) & finer->tops2;
  }
  if (d == 2 * Most) {
    const uint64_t y = differ(text ^ (wide >> (2 * d)));
    hit |= (((y & f.low) + f.add) & f.tops) != f.tops;
    if (finer) clean |= ~((y & finer->low) + finer->add) & finer->tops;
  }
  if (!finer) return hit;
  clean = (clean | clean >> 32) & finer->tops;
  return hit && (clean & (clean - 1)) != 0; // two finer blocks match
}

// anyBlockInFields for most <= 3, all offsets at once. The top bits of the
// blocks are odd bits (those of a block's last base), so the finer blocks'
// results, moved to the even bits of the same bases, share one reduction over
// the lanes.
[[gnu::always_inline]] inline bool anyBlockInLanes(uint64_t text, uint64_t wide, const LaneFields& f,
                                                   const LaneFields* finer) {
  const Lanes w = {wide, wide, wide, wide};
  const Lanes lowShift = {0, 4, 8, 12}, highShift = {2, 6, 10, 14};
  const uint64_t t2 = (text & 0xFFFFFFFFull) | text << 32;
  const Lanes x = ((w >> lowShift << 32 >> 32) | (w >> highShift) << 32) ^ t2;
  const Lanes y = x | x >> 1;
  Lanes clean = ~((y & f.low) + f.add) & f.tops; // the top bits of the blocks that match
  if (finer) clean |= (~((y & finer->low) + finer->add) & finer->tops) >> 1;
  const uint64_t r = clean[0] | clean[1] | clean[2] | clean[3];
  const bool any = (r & 0xAAAAAAAAAAAAAAAAull) != 0;
  if (!finer) return any;
  uint64_t c = r & 0x5555555555555555ull; // the finer ones
  c = (c | c >> 32) & 0xFFFFFFFFull;
  return any & ((c & (c - 1)) != 0);
}

// The block test of someBlockMatches on windows already read: `text` the
// bases from i0, `wide` the copy's from offset -most (flipped for a complemented palindrome),
// holding r + 2 * most bases; `masks` those of r, and `fields` made from them
// where r <= 16 (used for up to four blocks), else null. With `finer` (fields
// of the most + 1 finer blocks of r, given with `fields`) it also requires two
// of those to match: the r - 1 bases after the first hold at most most - 1
// edits, so at most most - 1 of the most + 1 finer blocks hold one. (The same
// on fields for all offsets at once, in vector lanes: anyBlockInLanes.)
[[gnu::always_inline]] inline bool blocksMatchInWindows(uint64_t text, uint64_t wide, const uint64_t* masks,
                                                        int32_t most, const BlockFields* fields = nullptr,
                                                        const BlockFields* finer = nullptr) {
  switch (most) {
    case 1: return fields ? anyBlockInFields<1>(text, wide, *fields, finer) : anyBlockAtOffsets<1>(text, wide, masks, most);
    case 2: return fields ? anyBlockInFields<2>(text, wide, *fields, finer) : anyBlockAtOffsets<2>(text, wide, masks, most);
    case 3: return fields ? anyBlockInFields<3>(text, wide, *fields, finer) : anyBlockAtOffsets<3>(text, wide, masks, most);
    case 4: return fields ? anyBlockInFields<4>(text, wide, *fields, finer) : anyBlockAtOffsets<4>(text, wide, masks, most);
    default: return anyBlockAtOffsets<0>(text, wide, masks, most);
  }
}
