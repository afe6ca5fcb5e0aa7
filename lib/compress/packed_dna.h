// DNA text packed two bits per base (a 0, c 1, g 2, t 3), forwards and
// backwards, so that a run of matching bases of any repeat kind is found 29
// bases at a time. The complement of a base code x is 3 - x = x ^ 3.
#pragma once
#include <bit>
#include <cstring>
#include <cstdint>
#include <vector>

#include "lib/common/format.h"
#include "lib/common/huge_pages.h"

// The copy of a repeat kind as packed bases in the order the copy reads
// them: base x of the copy is the lowest two bits of window(x).
struct CopyView {
  const uint64_t* words; // the forward or the reverse packing
  int64_t from;                       // where the copy's base 0 lies in `words`
  uint64_t flip;                      // all ones where the copy is complemented

  uint64_t window(int64_t x) const;
};

struct PackedText {
  // Read at random places (the copies of candidates): on huge pages where
  // the system allows it, as the word index.
  HugePageVector<uint64_t> forward; // base x at bits 2 (x % 32) of word x / 32
  HugePageVector<uint64_t> reverse; // base x is text[n - 1 - x]
  int32_t n = 0;

  bool empty() const { return forward.empty(); }

  // Bases a window holds for certain.
  static constexpr int kWindow = 29;

  // The copy of kind `kind` that starts at text position j: a forward repeat
  // reads text[j], text[j + 1], ..; a complemented palindrome the complements
  // of text[j], text[j - 1], ..; a reversed repeat text[j], text[j - 1], ..
  CopyView copyView(RepeatKind kind, int64_t j) const {
    const bool forwards = kind == forwardRepeat;
    return {forwards ? forward.data() : reverse.data(), forwards ? j : static_cast<int64_t>(n) - 1 - j,
            kind == complementedPalindrome ? ~uint64_t{0} : 0};
  }

  // Bases x .. x + 28 (at least) of `words`, base x in the lowest two bits:
  // one unaligned load from the byte that holds base x.
  static uint64_t window(const HugePageVector<uint64_t>& words, int64_t x) { return window(words.data(), x); }
  static uint64_t window(const uint64_t* words, int64_t x) {
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t v;
      std::memcpy(&v, reinterpret_cast<const unsigned char*>(words) + (x >> 2), 8);
      return v >> (2 * (x & 3));
    } else {
      const size_t w = static_cast<size_t>(x >> 5);
      const unsigned s = static_cast<unsigned>(x & 31) * 2;
      return (words[w] >> s) | ((words[w + 1] << 1) << (63 - s));
    }
  }

  // Number of leading k < limit with text[i + k] matching the copy: forward
  // text[j + k]; complemented palindrome the complement of text[j - k];
  // reversed text[j - k]. The caller keeps i + limit <= n, and for a forward
  // repeat j + limit <= n, for the backward kinds limit <= j + 1.
  int32_t run(RepeatKind kind, int32_t i, int32_t j, int32_t limit) const {
    const CopyView copy = copyView(kind, j);
    constexpr uint64_t held = (uint64_t{1} << (2 * kWindow)) - 1;
    for (int32_t k = 0; k < limit; k += kWindow) {
      const uint64_t x = (window(forward, i + k) ^ copy.window(k)) & held;
      if (x != 0) {
        const int32_t r = k + std::countr_zero(x) / 2;
        return r < limit ? r : limit;
      }
    }
    return limit;
  }
};

inline uint64_t CopyView::window(int64_t x) const { return PackedText::window(words, from + x) ^ flip; }

// Packs `text` of base codes given by `code` (0..3 per byte).
template <typename Code>
PackedText packText(const char* text, int32_t n, Code code) {
  PackedText p;
  p.n = n;
  const size_t words = static_cast<size_t>(n) / 32 + 3; // spare words for window reads past the end
  p.forward.assign(words, 0);
  p.reverse.assign(words, 0);
  for (int32_t x = 0; x < n; ++x) {
    const uint64_t c = code(static_cast<unsigned char>(text[x]));
    p.forward[static_cast<size_t>(x) / 32] |= c << (2 * (x % 32));
    const int32_t y = n - 1 - x;
    p.reverse[static_cast<size_t>(y) / 32] |= c << (2 * (y % 32));
  }
  return p;
}
