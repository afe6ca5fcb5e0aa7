// Alignment tests of the characters after a mismatch against a prefix of
// the copy (prefix_alignment.cpp; eight starts at once in
// prefix_alignment_sse2.cpp).
#pragma once
#include <cstdint>
#include <span>

#include "lib/compress/block_test.h"
#include "lib/compress/search_state.h"

// The first test of editSearchCanExceed in two steps, for candidates whose exact
// runs stop at text position i and copy position j. someBlockMatches (DNA;
// true where it does not apply): a quick necessary condition for the r
// characters of the text from i (b < r, i + r <= textLength) to align to a
// prefix of the copy of kind `kind` from j with at most b edits.
// prefixWithin: whether they do, for many starts at once, where
// prefixWithinApplies (DNA, r + b <= 16, SSE2).
bool someBlockMatches(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r);
// Whether the r <= 64 characters of the text from i (i + r <= textLength)
// align to a prefix of the forward copy from j with at most b edits.
bool prefixAlignsForward(const Sequence& q, int32_t i0, int32_t j0, int32_t r);

// Whether the r <= 64 characters of the text from i (i + r <= textLength)
// align with at most `most` edits to a prefix of the forward copy from j,
// 1 <= i - j <= most characters behind, along a path whose copy never
// catches up with the text.
bool closeBehindAligns(const Sequence& q, int32_t i, int32_t j, int32_t r, int32_t most);

// Edit distance between the r <= 64 characters of the current text from i0
// and the closest prefix of the copy of kind `kind` from j0 of at most
// `longest` characters, when it is at most `most`; otherwise some value above
// `most`.
int32_t prefixDistance(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most,
                       int32_t longest = INT32_MAX);

// someBlockMatches on text, byte by byte.
bool someBlockMatchesInText(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most);

// A quick necessary condition for prefixDistance(...) <= most on DNA, whose
// first character (the mismatch at i0) takes an edit at once: the other
// r - 1 characters hold at most most - 1 edits, so of `most` disjoint blocks
// of them one has none and equals the copy exactly at an offset of at most
// `most` (deletions minus insertions before it). False only when no block
// matches at any such offset.
[[gnu::always_inline]] inline bool someBlockMatches(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most) {
  if (q.packed.empty()) return someBlockMatchesInText(q, kind, i0, j0, r, most);
  const uint64_t* masks = blockMasksOf(q, r, most);
  if (!masks) return true;
  const CopyView copy = q.packed.copyView(kind, j0);
  if (copy.from - most < 0 || copy.from + most + r > q.packed.n) return true;
  const uint64_t text = PackedText::window(q.packed.forward, i0);
  // A block matches at offset d when its bits of text ^ copy(d) are 0: all
  // offsets in one window where it holds them, else one window each.
  if (r + 2 * most <= PackedText::kWindow) return blocksMatchInWindows(text, copy.window(-most), masks, most);
  for (int64_t d = -most; d <= most; ++d)
    if (someBlockClean(text ^ copy.window(d), masks, most)) return true;
  return false;
}

// (In SSE2, eight starts at a time: prefix_alignment_sse2.cpp.)
bool prefixWithinApplies(const Sequence& q, int32_t r);
void prefixWithin(const Sequence& q, std::span<const PrefixStart> starts, int32_t r, uint8_t* within);
