// The blocks of the edit filter's block tests (block_test.h) as bit fields,
// for tests of many copy offsets at once.
#pragma once
#include <bit>
#include <cstdint>

// Blocks as bit fields, two offsets per word, for
// windows of at most 16 bases (bits below 32): of x = text ^ copy at an
// offset, y keeps one bit per differing base (the low bit of its pair), so a
// block's field has its top bit clear; adding to each field its bits below
// that top bit sets the top bit exactly when the field is not 0.
struct BlockFields {
  uint64_t low = 0, add = 0, tops = 0;            // one offset, in bits 0..31
  uint64_t low2 = 0, add2 = 0, tops2 = 0;         // two offsets: the second in bits 32..63
  BlockFields() = default;
  BlockFields(const uint64_t* masks, int32_t most) {
    for (int32_t t = 0; t < most; ++t) {
      const uint64_t m = masks[t];
      const int bottom = std::countr_zero(m), top = 63 - std::countl_zero(m);
      low |= m & 0x5555555555555555ull;
      add |= (uint64_t{1} << top) - (uint64_t{1} << bottom);
      tops |= uint64_t{1} << top;
    }
    low2 = low | low << 32, add2 = add | add << 32, tops2 = tops | tops << 32;
  }
};

// The fields of BlockFields for the offsets 0 .. 2 * most <= 6 all at once,
// in the four 64-bit lanes of a compiler vector (one register with AVX2):
// lane k holds offsets 2k (low half) and 2k + 1 (high half); an offset past
// 2 * most has no top bits.
using Lanes = uint64_t __attribute__((vector_size(32)));
struct LaneFields {
  Lanes low{}, add{}, tops{};
  LaneFields() = default;
  LaneFields(const BlockFields& f, int32_t most) {
    for (int k = 0; k < 4; ++k) {
      low[k] = f.low2, add[k] = f.add2;
      tops[k] = (2 * k <= 2 * most ? f.tops : 0) | (2 * k + 1 <= 2 * most ? f.tops << 32 : 0);
    }
  }
};
