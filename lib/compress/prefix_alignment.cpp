// The alignment tests of the search's bounds: whether the characters after a
// mismatch can be aligned to a prefix of the copy with at most b edits
// (prefixDistance, bit-parallel over the characters), the quick necessary
// condition of the block test before it (someBlockMatches), and the case of
// a copy close behind the text (closeBehindAligns).
#include "lib/compress/prefix_alignment.h"

#include <algorithm>

#include "lib/compress/search_vectors.h"
#include "lib/compress/text_block_test.h"

namespace {

// Smallest value of D[r][c] over the columns c = 0 .. cols of the edit-distance
// table between r <= 64 characters and a string whose column c + 1 matches the
// characters flagged in eqOf(c); stops once it is at most `most`. Bit-parallel
// over the r characters (vertical differences in vp, vn). With GiveUp it
// also stops, returning a value above `most`, once the columns left cannot
// bring it down to `most` (worth its test where most starts fail, as on text).
template <bool GiveUp = false, typename Eq>
int32_t leastLastRow(int32_t r, int32_t cols, int32_t most, Eq eqOf) {
  const uint64_t all = r == 64 ? ~uint64_t{0} : (uint64_t{1} << r) - 1;
  const int shift = r - 1;
  uint64_t vp = all, vn = 0;
  int32_t score = r, best = r;
  for (int32_t col = 0; col < cols && best > most; ++col) {
    const uint64_t eq = eqOf(col);
    const uint64_t d0 = (((eq & vp) + vp) ^ vp) | eq | vn;
    uint64_t hp = vn | ~(d0 | vp);
    uint64_t hn = d0 & vp;
    score += static_cast<int32_t>((hp >> shift) & 1) - static_cast<int32_t>((hn >> shift) & 1);
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(d0 | hp);
    vn = d0 & hp;
    best = std::min(best, score);
    // The last row moves by at most 1 a column.
    if (GiveUp && score - (cols - 1 - col) > most) break;
  }
  return best;
}

}  // namespace

// Copy characters outside the buffer match nothing (and a column without
// matches never lowers the last row, so the columns stop at the buffer's
// edge).
int32_t prefixDistance(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most,
                       int32_t longest) {
  const unsigned char* pattern = reinterpret_cast<const unsigned char*>(q.text.data()) + i0;
  const int32_t valid = kind == forwardRepeat ? q.textLength - j0 : j0 + 1;
  const int32_t cols = std::min({r + most, valid, longest});
  const uint64_t all = r == 64 ? ~uint64_t{0} : (uint64_t{1} << r) - 1;
  // Positions of the current text's characters equal to ch, 16 at a time
  // where the processor has vectors and the text holds the bytes they read.
  const int chunks = (r + 15) / 16;
#if defined(__SSE2__)
  const bool wide = includes(q.instructions, InstructionSet::sse2) && static_cast<int64_t>(i0) + 16 * chunks <= q.textLength;
#else
  const bool wide = false;
#endif
  auto equal = [&](unsigned char ch) -> uint64_t {
#if defined(__SSE2__)
    if (wide) return equalPositionsSse2(pattern, chunks, ch) & all;
#endif
    return equalPositionsGeneric(pattern, r, ch);
  };
  if (!q.packed.empty()) {
    // DNA: the four masks once, the copy's base codes 32 at a time.
    uint64_t peq[4];
    for (int c = 0; c < 4; ++c) peq[c] = equal(q.alphabet.charOfSymbol[c]);
    const CopyView copy = q.packed.copyView(kind, j0);
    uint64_t codes = 0;
    return leastLastRow(r, cols, most, [&](int32_t col) {
      const int32_t at = col % PackedText::kWindow;
      if (at == 0) codes = copy.window(col);
      return peq[(codes >> (2 * at)) & 3];
    });
  }
#if defined(__SSE2__)
  if (wide && chunks == 1) { // text windows of up to 16 characters: the pattern read once
    const TextPattern16 text(pattern);
    return leastLastRow<true>(r, cols, most, [&](int32_t col) -> uint64_t {
      const int32_t j = kind == forwardRepeat ? j0 + col : j0 - col;
      return text.equal(kind == complementedPalindrome ? q.complement[q.at(j)] : q.at(j)) & all;
    });
  }
#endif
  return leastLastRow(r, cols, most, [&](int32_t col) {
    const int32_t j = kind == forwardRepeat ? j0 + col : j0 - col;
    return equal(kind == complementedPalindrome ? q.complement[q.at(j)] : q.at(j));
  });
}

// On text, the condition of someBlockMatches (below) byte by byte: the
// r - 1 characters after the mismatch in `most` blocks as long as they can
// be (the longer a block, the rarer an accidental match), each compared with
// the forward copy at the offsets -most .. most that lie in the buffer
// (outside it nothing matches). Up to 16 characters, 16 bytes of the text
// are compared with each offset's copy at once, and a block matches where
// all its bytes are equal.
bool someBlockMatchesInText(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most) {
  if (kind != forwardRepeat || most <= 0 || r - 1 < most) return true;
  const char* text = q.text.data();
  const int32_t n = r - 1, from = i0 + 1, copyFrom = j0 + 1;
  const int32_t shortest = n / most, longer = n % most; // the first `longer` blocks take one more
  auto lengthOf = [&](int32_t t) { return shortest + (t < longer ? 1 : 0); };
  if (n <= 16 && from + 16 <= q.textLength && copyFrom - most >= 0 && copyFrom + most + 16 <= q.textLength) {
    uint32_t blockBits[16];
    for (int32_t t = 0, at = 0; t < most; at += lengthOf(t), ++t) blockBits[t] = ((uint32_t{1} << lengthOf(t)) - 1) << at;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
#if defined(__SSE2__)
    if (includes(q.instructions, InstructionSet::sse2))
      return someBlockEqualSse2(bytes + from, bytes + copyFrom - most, 2 * most + 1, blockBits, most);
#endif
    return someBlockEqualGeneric(bytes + from, bytes + copyFrom - most, 2 * most + 1, blockBits, most);
  }
  for (int32_t t = 0, at = from; t < most; at += lengthOf(t), ++t) {
    const int32_t length = lengthOf(t);
    for (int32_t d = -most; d <= most; ++d) {
      const int32_t c = copyFrom + (at - from) + d;
      if (c < 0 || c + length > q.textLength) continue;
      int32_t x = 0;
      while (x < length && text[at + x] == text[c + x]) ++x;
      if (x == length) return true;
    }
  }
  return false;
}

// Whether the r characters of the text from i can be aligned with at most
// `most` edits to a prefix of the forward copy from j, d = i - j <= most
// characters behind, along a path whose copy stays behind the text: one
// that takes d more copy characters than text characters has caught up with
// the text, where a path of the search ends. (Without that rule every such
// state aligns, d deletions making the copy the text itself, and the relaxed
// search below would follow its diagonal to the end of the text.) The
// edit-distance table by rows of text characters, cells of d or more
// copy characters ahead left out; a row's least value only grows.
bool closeBehindAligns(const Sequence& q, int32_t i, int32_t j, int32_t r, int32_t most) {
  const int32_t d = i - j;
  const int32_t cols = std::min(r + d - 1, q.textLength - j); // copy characters a path can take
  constexpr int32_t kFar = INT32_MAX / 2;
  int32_t row[64 + 64 + 1];
  for (int32_t c = 0; c <= cols; ++c) row[c] = c < d ? c : kFar;
  for (int32_t t = 1; t <= r; ++t) {
    const unsigned char x = q.at(i + t - 1);
    int32_t diagonal = row[0]; // D[t - 1][c - 1]
    row[0] = t;
    int32_t least = row[0];
    const int32_t last = std::min(cols, t + d - 1);
    for (int32_t c = 1; c <= last; ++c) {
      const int32_t above = row[c];
      row[c] = std::min({diagonal + (q.at(j + c - 1) != x ? 1 : 0), above + 1, row[c - 1] + 1});
      diagonal = above;
      least = std::min(least, row[c]);
    }
    if (least > most) return false;
  }
  int32_t least = kFar;
  for (int32_t c = 0; c <= cols; ++c) least = std::min(least, row[c]);
  return least <= most;
}

bool someBlockMatches(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r) {
  return someBlockMatches(q, kind, i0, j0, r, q.windowEdits);
}

bool prefixAlignsForward(const Sequence& q, int32_t i0, int32_t j0, int32_t r) {
  return prefixDistance(q, forwardRepeat, i0, j0, r, q.windowEdits) <= q.windowEdits;
}
