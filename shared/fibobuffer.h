// Fibonacci code for integers 1 to 165580141: the Zeckendorf bits, lowest weight
// first, then a terminating 1 (a code word ends at its only pair of adjacent 1s).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "shared/bitbuffer.h"

// FIBOARRAY: the weights 1, 2, 3, 5, ... of the 40 bit positions of a code word.
// (Built at compile time, so there is nothing for InitialFiboArray to do at run time.)
constexpr std::array<int32_t, 40> makeFiboArray() {
  std::array<int32_t, 40> f{};
  f[0] = 1;
  f[1] = 2;
  for (int i = 2; i < 40; ++i) f[i] = f[i - 2] + f[i - 1];
  return f;
}
inline constexpr std::array<int32_t, 40> FIBOARRAY = makeFiboArray();
inline constexpr int32_t MAX_FIBO_VALUE = FIBOARRAY[39]; // 165580141

// Writes the code word of `value`; -1 (nothing written) when value is outside 1..165580141.
int WriteAsFiboNumber(bit_buffer& b, int64_t value);

// Reads one code word. Returns its value (at least 1), or -1 when the stream ends
// before the code word does or the code word runs past the 40 table positions.
int32_t ReadFromFiboNumber(bit_buffer& b);

// Length estimate: k + 2 for the smallest k with FIBOARRAY[k] >= value (k = 40 if none);
// -1 for a negative value. Exact for table entries, one more than the code word otherwise.
inline int CalculateFiboBits(int64_t value) {
  if (value < 0) return -1;
  const auto k = std::lower_bound(FIBOARRAY.begin(), FIBOARRAY.end(), value) - FIBOARRAY.begin();
  return static_cast<int>(k) + 2;
}
