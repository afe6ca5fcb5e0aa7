// What the fuzz targets and their seed generator share: the fixed reference
// text and the layout of each target's input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_inputs {

// Ends the run as a fault that the fuzzer reports, saying why.
[[noreturn]] inline void fault(const std::string& why) {
  std::fprintf(stderr, "fault: %s\n", why.c_str());
  std::abort();
}

// Pseudo-random bases from a fixed linear congruential sequence, the same on
// every platform, so that seed files made against the reference stay valid.
inline std::string pseudoRandomDna(size_t n, uint32_t seed) {
  std::string s(n, 'a');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = "acgt"[seed >> 30];
  }
  return s;
}

// The reference of the decompression and round-trip targets: 2000 bases in
// which the second half repeats the first with a few changes, so that records
// against it copy and edit.
inline const std::string& fixedReference() {
  static const std::string reference = [] {
    std::string r = pseudoRandomDna(1000, 7);
    std::string copy = r;
    for (size_t at = 37; at < copy.size(); at += 101) copy[at] = copy[at] == 'a' ? 'g' : 'a';
    return r + copy;
  }();
  return reference;
}

// Decompression target: byte 0 chooses the reference (low bit set: the fixed
// reference, else none); the rest is the compressed file.
inline constexpr size_t kUnpackPrefix = 1;

// Expansion target: byte 0 chooses the model order (byte % 9 - 1, so -1 to 7)
// and how many leading bits of the rest to skip ((byte / 9) % 8), since the
// code may start at any bit; the rest is the code.
inline int expandOrder(uint8_t choice) { return choice % 9 - 1; }
inline int expandSkip(uint8_t choice) { return (choice / 9) % 8; }
inline uint8_t expandChoice(int order, int skip) { return static_cast<uint8_t>(order + 1 + 9 * skip); }
// Expansion stops here: large enough to show the limit, small enough to keep runs fast.
inline constexpr int32_t kExpandMaxLength = 1 << 18;

// Round-trip target: byte 1 chooses b (0 to 4), byte 0 chooses k (4b to 30,
// at least 1), byte 2 chooses the reference (low bit set: the fixed
// reference); the rest is the input text. The edit search is exponential in
// the number of edits the window rule lets through: with b edits allowed in
// fewer than k positions, k 4 and b 3 take 9 s on 112 bases, and k 9 and b 4
// 13 s on 125 mostly-a bases and over a minute on 250, by design. So k stays
// at 4b or more, the density of the default k 12, b 3.
inline constexpr size_t kRoundtripPrefix = 3;
inline int roundTripB(uint8_t choice) { return choice % 5; }
inline int roundTripK(uint8_t choice, int b) {
  const int least = b > 0 ? 4 * b : 1;
  return least + choice % (31 - least);
}
// The byte that chooses k when b is chosen.
inline uint8_t roundTripKChoice(int k, int b) { return static_cast<uint8_t>(k - (b > 0 ? 4 * b : 1)); }

} // namespace fuzz_inputs
