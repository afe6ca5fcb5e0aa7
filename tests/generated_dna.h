// Generated DNA for the tests, the benchmarks and the fuzzing seeds: random
// bases, and random bases with planted repeats of every kind.
#pragma once
#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

inline char complementBase(char c) { return c == 'a' ? 't' : c == 'c' ? 'g' : c == 'g' ? 'c' : 'a'; }

// n random bases.
inline std::string randomDna(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, 'a');
  for (char& c : s) c = "acgt"[gen() & 3];
  return s;
}

// The complemented palindrome of s: reversed and complemented.
inline std::string complementReversed(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = complementBase(c);
  return r;
}

// Random bases with planted copies of earlier stretches (50 to 2000 bases),
// of which 60% forward, 30% complemented palindromes and 10% reversed, with an
// edit (substitution, insertion or deletion alike) about every `editInterval`
// bases (none for 0). Past the first `plantFrom` bases a copy starts at each
// base with probability 1 / `copyEvery`: with the defaults, about half of the
// text lies in copies.
inline std::string plantedDna(size_t n, unsigned editInterval, unsigned seed, size_t plantFrom = 4000,
                              unsigned copyEvery = 1000) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 2100);
  const char* bases = "acgt";
  while (s.size() < n) {
    if (s.size() > plantFrom && rng() % copyEvery == 0) {
      const size_t length = std::min<size_t>(50 + rng() % 1951, s.size() - 1);
      const size_t from = rng() % (s.size() - length);
      const unsigned kind = rng() % 10;
      std::string copy;
      for (size_t k = 0; k < length; ++k) {
        if (kind < 6) copy += s[from + k];
        else if (kind < 9) copy += complementBase(s[from + length - 1 - k]);
        else copy += s[from + length - 1 - k];
      }
      for (size_t k = 0; k < copy.size(); ++k) {
        if (editInterval == 0 || rng() % editInterval != 0) continue;
        switch (rng() % 3) {
          case 0: copy[k] = bases[(std::string_view(bases).find(copy[k]) + 1 + rng() % 3) % 4]; break;
          case 1: copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(k), bases[rng() % 4]); ++k; break;
          default: copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(k)); break;
        }
      }
      s += copy;
    } else {
      s += bases[rng() % 4];
    }
  }
  s.resize(n);
  return s;
}
