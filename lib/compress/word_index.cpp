#include "lib/compress/word_index.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <new>
#include <thread>

#include "lib/common/failure.h"
#include "lib/common/messages.h"
#include "lib/compress/search_vectors.h"

namespace {
// Number of indexed positions: 0 .. textLength - wordLength - 1.
int32_t indexedCount(const Sequence& q) { return std::max(q.textLength - q.wordLength, 0); }

// Calls f(position, value) for the positions from `to` - 1 down to `from`,
// and before each, ahead(value) with the value kAhead positions further on
// (when there is one in the range), so that the table entry it will need can
// be fetched.
constexpr int32_t kAhead = 32;
template <typename F, typename Ahead>
void forEachWordBackwards(const Sequence& q, int32_t from, int32_t to, F f, Ahead ahead) {
  if (to <= from) return;
  if (q.wordLength == 0) { // the empty word: every position has value 0
    for (int32_t p = to - 1; p >= from; --p) f(p, 0);
    return;
  }
  const int shift = (q.wordLength - 1) * q.bitsPerSymbol;
  auto roll = [&](int32_t value, int32_t p) {
    return (value >> q.bitsPerSymbol) | (q.alphabet.symbolOfChar[q.at(p)] << shift);
  };
  int32_t value = wordValueAt(q, to - 1);
  int32_t lead = to - 1 - kAhead >= from ? wordValueAt(q, to - 1 - kAhead) : 0;
  for (int32_t p = to - 1; p >= from; --p) {
    if (p != to - 1) value = roll(value, p);
    if (p - kAhead >= from) {
      if (p != to - 1) lead = roll(lead, p - kAhead);
      ahead(lead);
    }
    f(p, value);
  }
}
}  // namespace

void allocateWordIndex(WordIndex& w, const Sequence& q) {
  try {
    w.chainStart.assign(static_cast<size_t>(q.wordValueCount) + 1, 0);
  } catch (const std::bad_alloc&) {
    error(message::wordTableMemory, message::wordTableMemoryDetail(q.wordValueCount + 1));
  }
  try {
    w.positions.assign(static_cast<size_t>(indexedCount(q)), 0);
  } catch (const std::bad_alloc&) {
    error(message::wordIndexMemory, message::wordIndexMemoryDetail(indexedCount(q)));
  }
}

namespace {
// The forward word value at an indexed position p.
int32_t valueAt(const Sequence& q, int32_t p) {
  if (!q.packed.empty() && q.wordLength > 0 && q.wordLength <= PackedText::kWindow)
    return static_cast<int32_t>(PackedText::window(q.packed.reverse, q.textLength - p - q.wordLength) &
                                (static_cast<uint64_t>(q.wordValueCount) - 1));
  return wordValueAt(q, p);
}

// Owner numbers (below 16) of the indexed positions, two to a byte: that of
// position p in the low half of byte p / 2 when p is even, else the high half.
uint8_t ownerAt(const std::vector<uint8_t>& owner, int32_t p) {
  return static_cast<uint8_t>((owner[static_cast<size_t>(p / 2)] >> (4 * (p % 2))) & 15);
}

// Calls f(position, value) for the `count` positions whose owner is t, from
// the last to the first.
template <typename F>
void forEachOwnedBackwards(const Sequence& q, const std::vector<uint8_t>& owner, int32_t count, int t, F f) {
  int32_t p = count - 1;
  // Once p + 1 is a multiple of 32: the owners of 32 positions (16 bytes) at
  // a time, in vectors where the processor has them.
  auto ownedInBlock = ownedInBlockGeneric;
#if defined(__SSE2__)
  if (includes(q.instructions, InstructionSet::sse2)) ownedInBlock = ownedInBlockSse2;
#endif
  for (; p >= 0 && (p + 1) % 32 != 0; --p)
    if (ownerAt(owner, p) == t) f(p, valueAt(q, p));
  for (int32_t block = p - 31; block >= 0; block -= 32) {
    for (uint32_t m = ownedInBlock(owner.data() + block / 2, static_cast<uint8_t>(t)); m != 0;) {
      const int top = 31 - std::countl_zero(m);
      f(block + top, valueAt(q, block + top));
      m &= ~(uint32_t{1} << top);
    }
  }
}

// DNA (word length 2 or more): calls f(position, value) for the `count`
// positions that part t of `parts` owns, from the last to the first, and
// ahead(value) for each of them one block of 32 positions earlier. A position's class is
// its first two bases (4 * first + second, by base code); part t owns the
// classes c with c * parts / 16 = t.
template <typename F, typename Ahead>
void forEachOwnedDna(const Sequence& q, int32_t count, int t, int parts, F f, Ahead ahead) {
  const HugePageVector<uint64_t>& bases = q.packed.forward;
  constexpr uint64_t low = 0x5555555555555555ull; // the low bit of every base
  uint64_t firstOf[16], secondOf[16];              // each class's two codes in every base
  int owned = 0;
  for (int c = 0; c < 16; ++c) {
    if (c * parts / 16 != t) continue;
    firstOf[owned] = static_cast<uint64_t>(c >> 2) * low;
    secondOf[owned++] = static_cast<uint64_t>(c & 3) * low;
  }
  // The owned positions of the block in hand and of the one before it in
  // the walk, whose table entries were asked for meanwhile.
  int32_t found[2][32], values[2][32];
  int size[2] = {0, 0};
  for (int32_t first = (count - 1) / 32 * 32, b = 0; first >= -32; first -= 32, b ^= 1) {
    size[b] = 0;
    if (first >= 0) {
      const auto w = static_cast<size_t>(first / 32);
      const uint64_t x = bases[w];                           // bases first .. first + 31
      const uint64_t next = (x >> 2) | (bases[w + 1] << 62); // bases first + 1 .. first + 32
      uint64_t mine = 0;                                     // bit 2k: position first + k is owned
      for (int k = 0; k < owned; ++k) {
        const uint64_t u = x ^ firstOf[k], v = next ^ secondOf[k];
        mine |= ~(u | (u >> 1) | v | (v >> 1)) & low;
      }
      if (count - first < 32) mine &= (uint64_t{1} << (2 * (count - first))) - 1;
      while (mine != 0) {
        const int top = 63 - std::countl_zero(mine);
        mine &= ~(uint64_t{1} << top);
        const int32_t p = first + top / 2;
        found[b][size[b]] = p;
        ahead(values[b][size[b]++] = valueAt(q, p));
      }
    }
    for (int k = 0; k < size[b ^ 1]; ++k) f(found[b ^ 1][k], values[b ^ 1][k]);
  }
}
}  // namespace

void buildWordIndex(WordIndex& w, const Sequence& q, int threads) {
  // A counting sort by word value. With chainStart[v + 1] first the end of
  // chain v, positions placed from the last to the first make every chain
  // ascend and leave chainStart[v + 1] at the chain's start.
  //
  // On several threads, thread t owns the word values v with
  // v * parts / wordValueCount = t: a first pass, each thread over a range of
  // positions, notes every position's owner; then each thread
  // counts and places the positions it owns, touching only its own part of
  // both tables. The index is the same for any number of threads.
  // (Owners take half a byte each, so that the pass adds little memory.)
  // DNA needs no such pass: there the owner goes by the word's first two
  // bases, which the packed text gives for 32 positions at a time.
  auto& s = w.chainStart;
  std::fill(s.begin(), s.end(), 0);
  const int32_t count = indexedCount(q);
  // Keyed words are counted and placed on one thread, in the same way.
  const bool keyed = !q.wordKey.empty();
  const int parts = count < (1 << 16) || keyed ? 1 : std::clamp(threads, 1, 16);
  // A part whose thread cannot be started runs on this one: the index is the same.
  auto inParallel = [&](auto job) {
    std::vector<std::thread> helpers;
    int t = 1;
    try {
      for (; t < parts; ++t) helpers.emplace_back(job, t);
    } catch (const std::exception&) { // std::system_error, or std::bad_alloc for the list
    }
    std::exception_ptr failure; // the helpers are joined before it goes on
    try {
      for (int u = t; u < parts; ++u) job(u);
      job(0);
    } catch (...) {
      failure = std::current_exception();
    }
    for (std::thread& h : helpers) h.join();
    if (failure) std::rethrow_exception(failure);
  };
  const bool dna = !q.packed.empty() && q.wordLength >= 2;
  std::vector<uint8_t> owner;
  if (parts > 1 && !dna) {
    try {
      owner.resize(static_cast<size_t>(count) / 2 + 1);
    } catch (const std::bad_alloc&) {
      error(message::wordIndexMemory, message::wordIndexSharesMemoryDetail);
    }
    const int valueBits = std::countr_zero(static_cast<uint32_t>(q.wordValueCount));
    inParallel([&](int t) {
      // Even bounds: no two threads write the same byte.
      const auto part = [&](int k) { return k == parts ? count : static_cast<int32_t>(static_cast<int64_t>(count) * k / parts) & ~1; };
      forEachWordBackwards(q, part(t), part(t + 1), [&](int32_t p, int32_t value) {
        const auto o = static_cast<uint8_t>((static_cast<int64_t>(value) * parts) >> valueBits);
        owner[static_cast<size_t>(p / 2)] |= static_cast<uint8_t>(o << (4 * (p % 2)));
      }, [](int32_t) {});
    });
  }
  auto entry = [&](int32_t value) { return &s[static_cast<size_t>(value) + 1]; };
  auto fetchEntry = [&](int32_t value) { __builtin_prefetch(entry(value), 1); };
  auto forEachOf = [&](int t, auto f) {
    if (keyed) {
      for (int32_t p = count - 1; p >= 0; --p) f(p, q.wordKey[static_cast<size_t>(p)]);
    } else if (parts == 1) {
      forEachWordBackwards(q, 0, count, f, fetchEntry);
    } else if (dna) {
      forEachOwnedDna(q, count, t, parts, f, fetchEntry);
    } else {
      forEachOwnedBackwards(q, owner, count, t, f);
    }
  };
  inParallel([&](int t) { forEachOf(t, [&](int32_t, int32_t value) { ++*entry(value); }); });
  for (size_t v = 1; v < s.size(); ++v) s[v] += s[v - 1];
  inParallel([&](int t) {
    forEachOf(t, [&](int32_t p, int32_t value) { w.positions[static_cast<size_t>(--*entry(value))] = p; });
  });
  std::move(s.begin() + 1, s.end(), s.begin());
  s.back() = static_cast<int32_t>(w.positions.size());
}

int32_t wordValueAt(const Sequence& q, int32_t position) {
  if (!q.wordKey.empty())
    return position >= 0 && position <= q.textLength - q.wordLength ? q.wordKey[static_cast<size_t>(position)] : q.wordValueCount;
  int32_t value = 0;
  for (int32_t i = 0; i < q.wordLength; ++i) {
    if (position + i >= q.textLength) return q.wordValueCount;
    value = (value << q.bitsPerSymbol) | q.alphabet.symbolOfChar[q.at(position + i)];
  }
  if (position > q.textLength) return q.wordValueCount;
  return value;
}

int32_t inverseWordValueAt(const Sequence& q, int32_t position) {
  int32_t value = 0;
  for (int32_t i = q.wordLength - 1; i >= 0; --i) {
    if (position + i >= q.textLength) return q.wordValueCount;
    value = (value << q.bitsPerSymbol) | q.alphabet.symbolOfChar[palindrome(q.alphabet, q.at(position + i))];
  }
  if (position > q.textLength) return q.wordValueCount;
  return value;
}

void wordValuesOfText(const Sequence& q, int32_t position, int32_t& forward, int32_t& inverse) {
  forward = wordValueAt(q, position);
  inverse = q.dna ? inverseWordValueAt(q, position) : q.wordValueCount;
}
