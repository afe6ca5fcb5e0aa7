// Fibonacci code for integers 1 to 165580141: the Zeckendorf bits, lowest weight
// first, then a terminating 1 (a code word ends at its only pair of adjacent 1s).
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "lib/common/bit_buffer.h"

// kFibonacciWeights: the weights 1, 2, 3, 5, ... of the 40 bit positions of a code word.
// (Built at compile time.)
constexpr std::array<int32_t, 40> makeFibonacciWeights() {
  std::array<int32_t, 40> f{};
  f[0] = 1;
  f[1] = 2;
  for (int i = 2; i < 40; ++i) f[i] = f[i - 2] + f[i - 1];
  return f;
}
inline constexpr std::array<int32_t, 40> kFibonacciWeights = makeFibonacciWeights();
inline constexpr int32_t kMaxFiboValue = kFibonacciWeights[39]; // 165580141

// Writes the code word of `value`; -1 (nothing written) when value is outside 1..165580141.
int writeFibonacci(BitBuffer& b, int64_t value);

// Reads one code word. Returns its value (at least 1), or -1 when the stream ends
// before the code word does or the code word runs past the 40 table positions.
int32_t readFibonacci(BitBuffer& b);

// Length estimate: k + 2 for the smallest k with kFibonacciWeights[k] >= value (k = 40 if none);
// -1 for a negative value. Exact for table entries, one more than the code word otherwise.
namespace fibo_detail {
// Per bit width w of the value: the smallest k with kFibonacciWeights[k] >= 2^(w-1)
// (0 for w <= 1); from there at most two steps reach the answer, since at
// most two weights lie in [2^(w-1), 2^w).
constexpr std::array<int8_t, 65> makeFirstIndex() {
  std::array<int8_t, 65> first{};
  for (int w = 2; w <= 64; ++w) {
    const int64_t least = int64_t{1} << (w - 1);
    int k = 0;
    while (k < 40 && kFibonacciWeights[static_cast<size_t>(k)] < least) ++k;
    first[static_cast<size_t>(w)] = static_cast<int8_t>(k);
  }
  return first;
}
inline constexpr std::array<int8_t, 65> firstIndex = makeFirstIndex();
// The weights, then two that no value reaches.
constexpr std::array<int64_t, 42> makePadded() {
  std::array<int64_t, 42> p{};
  for (size_t k = 0; k < 40; ++k) p[k] = kFibonacciWeights[k];
  p[40] = p[41] = INT64_MAX;
  return p;
}
inline constexpr std::array<int64_t, 42> padded = makePadded();
}  // namespace fibo_detail

constexpr int fibonacciLengthEstimate(int64_t value) {
  if (value < 0) return -1;
  auto k = static_cast<size_t>(fibo_detail::firstIndex[static_cast<size_t>(std::bit_width(static_cast<uint64_t>(value)))]);
  k += fibo_detail::padded[k] < value;
  k += fibo_detail::padded[k] < value;
  return static_cast<int>(k) + 2;
}
