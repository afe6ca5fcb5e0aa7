#include "lib/common/fibonacci_code.h"

namespace {
// Writes the Zeckendorf positions of `value`, lowest first; `bits` counts the
// positions written so far. Returns -1 when value exceeds the table.
int writeZeckendorfBits(BitBuffer& b, int32_t value, int* bits) {
  int k = 0;
  while (k < 40 && kFibonacciWeights[k] < value) ++k;
  if (k == 40) return -1;
  if (kFibonacciWeights[k] != value) {
    --k;
    if (writeZeckendorfBits(b, value - kFibonacciWeights[k], bits) < 0) return -1;
  }
  for (; *bits < k; ++*bits) putBit(b, 0);
  putBit(b, 1);
  *bits = k + 1;
  return 0;
}
}  // namespace

int writeFibonacci(BitBuffer& b, int64_t value) {
  if (value < 1 || value > kMaxFiboValue) return -1;
  int bits = 0;
  writeZeckendorfBits(b, static_cast<int32_t>(value), &bits);
  putBit(b, 1);
  return bits + 1;
}

int32_t readFibonacci(BitBuffer& b) {
  int32_t sum = 0;
  int previous = 0;
  for (int k = 0;; ++k) {
    int bit = getBit(b);
    if (bit < 0) return -1;
    if (bit == 1 && previous == 1) return sum;
    if (k == 40) return -1; // no terminator where one must stand
    if (bit == 1) sum += kFibonacciWeights[k];
    previous = bit;
  }
}
