// The block test of the search on text (any byte alphabet; FASTA as text
// gives a 4-character word thousands of candidates a position), inlined into
// the chain walk: a quick necessary condition for the r characters of the
// text from a candidate's mismatch i0 to align to a prefix of its forward
// copy from j0 with at most b edits.
//
// The mismatch takes an edit at once, so the r - 1 characters after it hold
// at most b - 1 edits. An edit breaks at most one block of consecutive
// characters, so of b disjoint blocks of them one is exact, and of b + 1
// blocks two are, each at an offset (deletions less insertions before it) of
// -b .. b from the copy. Both conditions come from one 16-byte read of the
// text and 2b + 1 of the copy, as masks of equal bytes per offset.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The blocks of the r - 1 <= 16 characters after a mismatch: `most` coarse
// blocks and most + 1 finer ones (none where a finer block would be empty),
// the first blocks of each one character longer where the characters do not
// divide evenly. A block is known by its start and its length, the shorter
// or the longer of its kind.
struct TextBlocks {
  static constexpr int32_t kMostEdits = 7; // the most b served (2b + 1 offsets)
  int32_t r = -1;                          // the length the blocks are for
  struct Kind {
    int32_t shorter = 0;                   // the shorter blocks' length (the longer: one more)
    uint32_t shortStarts = 0, longStarts = 0; // bit x: a block of that length starts at x
  };
  Kind coarse, finer;
  bool withFiner = false;

  void make(int32_t length, int32_t most) {
    r = length;
    const int32_t n = length - 1;
    auto cut = [n](int32_t blocks, Kind& k) {
      k.shorter = n / blocks;
      const int32_t longer = n % blocks;
      k.shortStarts = k.longStarts = 0;
      for (int32_t t = 0, at = 0; t < blocks; ++t) {
        (t < longer ? k.longStarts : k.shortStarts) |= 1u << at;
        at += k.shorter + (t < longer ? 1 : 0);
      }
    };
    cut(most, coarse);
    withFiner = n >= most + 1;
    if (withFiner) cut(most + 1, finer);
  }
};

#if defined(__SSE2__)
// textBlocksMatch for b = Most of 1 to 3 in SSE2: the masks of all 2b + 1
// offsets in one register, one 16-bit lane each (lane 7 stays 0), so that
// the runs of equal bytes take one shift and one AND for all offsets, and a
// lane shift brings in zeros, not the next lane's bits (which no block start
// reads either way: see textBlocksMatch). Masking each lane with the block
// starts before ORing the lanes together is the same as after.
template <int Most>
[[gnu::always_inline]] inline bool textBlocksMatchInLanes(const unsigned char* chars, const unsigned char* copy,
                                                          const TextBlocks& b) {
  static_assert(Most >= 1 && Most <= 3, "2b + 1 offsets in eight lanes");
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
  __m128i m = _mm_setzero_si128();
  [&]<int... D>(std::integer_sequence<int, D...>) {
    ((m = _mm_insert_epi16(
          m, _mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + D)))), D)),
     ...);
  }(std::make_integer_sequence<int, 2 * Most + 1>{});
  const int32_t cs = b.coarse.shorter, fs = b.withFiner ? b.finer.shorter : cs;
  auto shifted = [&](int32_t x) { return _mm_srl_epi16(m, _mm_cvtsi32_si128(x)); };
  __m128i finer = m;
  for (int32_t x = 1; x < fs; ++x) finer = _mm_and_si128(finer, shifted(x));
  const __m128i finerPlus = _mm_and_si128(finer, shifted(fs));
  __m128i coarse = finer, coarsePlus = finerPlus;
  if (cs != fs) {
    coarse = finerPlus;
    for (int32_t x = fs + 1; x < cs; ++x) coarse = _mm_and_si128(coarse, shifted(x));
    coarsePlus = _mm_and_si128(coarse, shifted(cs));
  }
  auto lanes = [](uint32_t starts) { return _mm_set1_epi16(static_cast<short>(starts)); };
  const __m128i hit = _mm_or_si128(_mm_and_si128(coarse, lanes(b.coarse.shortStarts)),
                                   _mm_and_si128(coarsePlus, lanes(b.coarse.longStarts)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(hit, _mm_setzero_si128())) == 0xFFFF) return false;
  if (!b.withFiner) return true;
  __m128i f = _mm_or_si128(_mm_and_si128(finer, lanes(b.finer.shortStarts)),
                           _mm_and_si128(finerPlus, lanes(b.finer.longStarts)));
  f = _mm_or_si128(f, _mm_srli_si128(f, 8));
  f = _mm_or_si128(f, _mm_srli_si128(f, 4));
  f = _mm_or_si128(f, _mm_srli_si128(f, 2));
  const auto finerHits = static_cast<uint32_t>(_mm_cvtsi128_si32(f)) & 0xFFFF;
  return (finerHits & (finerHits - 1)) != 0; // two finer blocks match
}
#endif

// Whether the blocks of `b` pass against the copy: chars holds the 16 bytes
// of the text after the mismatch, copy the copy's from offset -most on (16 +
// 2 * most bytes, all readable). One coarse block must equal the copy at some
// offset, and two finer blocks (where there are finer blocks).
//
// The masks of equal bytes of four offsets share a 64-bit word, one 16-bit
// lane each; ANDing a word with itself shifted by one byte's bit at a time
// leaves bit x of a lane set where the len bytes from x are equal at that
// offset. Bits a shift brings over from the next lane lie above bit 15 - len,
// where no block of len bytes starts, so they never count.
// Most: b where it is a constant of the build (1 to 4), else 0.
template <int Most>
[[gnu::always_inline]] inline bool textBlocksMatch(const unsigned char* chars, const unsigned char* copy, int32_t most,
                                                   const TextBlocks& b, bool sse2) {
#if defined(__SSE2__)
  if constexpr (Most >= 1 && Most <= 3)
    if (sse2) return textBlocksMatchInLanes<Most>(chars, copy, b);
#endif
  const int32_t offsets = 2 * (Most > 0 ? Most : most) + 1;
  const int32_t cs = b.coarse.shorter, fs = b.withFiner ? b.finer.shorter : cs;
  // The lanes' starts of runs of cs, cs + 1, fs and fs + 1 equal bytes, ORed over the offsets.
  uint64_t coarseShort = 0, coarseLong = 0, finerShort = 0, finerLong = 0;
#if defined(__SSE2__)
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
#endif
  for (int32_t d0 = 0; d0 < offsets; d0 += 4) {
    uint64_t word = 0;
    for (int32_t d = d0; d < std::min(offsets, d0 + 4); ++d) {
      uint32_t m = 0;
#if defined(__SSE2__)
      if (sse2) {
        const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + d));
        m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, other)));
      } else
#endif
      {
        (void)sse2;
        for (int32_t x = 0; x < 16; ++x) m |= static_cast<uint32_t>(chars[x] == copy[d + x]) << x;
      }
      word |= static_cast<uint64_t>(m) << (16 * (d - d0));
    }
    // Runs of fs and fs + 1 bytes, then of cs and cs + 1 (fs <= cs).
    uint64_t finer = word;
    for (int32_t x = 1; x < fs; ++x) finer &= word >> x;
    const uint64_t finerPlus = finer & word >> fs;
    uint64_t coarse = finerPlus, coarsePlus;
    if (cs == fs) {
      coarse = finer, coarsePlus = finerPlus;
    } else {
      for (int32_t x = fs + 1; x < cs; ++x) coarse &= word >> x;
      coarsePlus = coarse & word >> cs;
    }
    finerShort |= finer, finerLong |= finerPlus, coarseShort |= coarse, coarseLong |= coarsePlus;
  }
  auto starts = [](uint64_t x) {
    x |= x >> 32;
    return static_cast<uint32_t>((x | x >> 16) & 0xFFFF);
  };
  if ((starts(coarseShort) & b.coarse.shortStarts) == 0 && (starts(coarseLong) & b.coarse.longStarts) == 0) return false;
  if (!b.withFiner) return true;
  const uint32_t finer = (starts(finerShort) & b.finer.shortStarts) | (starts(finerLong) & b.finer.longStarts);
  return (finer & (finer - 1)) != 0;
}

// The bytes of a 16-byte pattern equal to ch, as a mask (bit x: byte x),
// from one read of the pattern: the alignment's columns on text ask this once
// each.
struct TextPattern16 {
#if defined(__SSE2__)
  __m128i bytes;
  explicit TextPattern16(const unsigned char* pattern)
      : bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern))) {}
  [[gnu::always_inline]] uint32_t equal(unsigned char ch) const {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(ch)))));
  }
#endif
};
