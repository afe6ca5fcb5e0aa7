// The tables of the edit search's pruning (see the opening comment of
// edit_search.cpp): bounds of explored subtrees by the state they start from,
// and the potential of a search state.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

// Open addressing over a power-of-two table of keys compared as bytes.
// Clearing starts a new generation instead of touching the table (the subtree
// memo is cleared at every improvement of a candidate's best result), and
// narrows a table far larger than its last use to the front of its memory,
// whose few live slots would otherwise lie scattered over more memory than
// the caches hold. The memory itself stays (tables that fill up at one
// position and not at the next would otherwise take it from the system and
// fault it in again, time and again), and the table grows into it again
// first. The table stops growing at `MostSlots`: it then takes nothing more
// until cleared. Its content, and so the search's course, never depends on
// anything but the searches made since the last clear. `Hash` gives a key's
// first slot.
struct MixedHash {
  template <typename Key>
  size_t operator()(const Key& key) const {
    uint64_t words[(sizeof(Key) + 7) / 8] = {};
    std::memcpy(words, &key, sizeof key);
    uint64_t h = 0;
    for (uint64_t w : words) h = mix(h + w);
    return static_cast<size_t>(h);
  }
  static uint64_t mix(uint64_t h) { // the finaliser of splitmix64
    h += 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }
};

template <typename Key, typename Value, size_t MostSlots, typename Hash = MixedHash, typename Generation = uint32_t>
class StampedTable {
 public:
  static constexpr size_t kMostSlots = MostSlots;
  static constexpr size_t kFewestSlots = 1024;

  void clear() {
    const size_t used = count_;
    count_ = 0;
    newGeneration();
    if (size() > 16 * kFewestSlots && 16 * used < size()) mask_ = std::max(kFewestSlots, std::bit_ceil(4 * used)) - 1;
  }

  const Value* find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    for (size_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.generation != generation_) return nullptr;
      if (std::memcmp(s.key, &key, sizeof key) == 0) return &s.value;
    }
  }

  bool full() const { return size() >= kMostSlots && 2 * (count_ + 1) > size(); }
  bool empty() const { return count_ == 0; }
  // Asks for the first slot of `key` ahead of its find() or insert().
  // (Inlined: a call of its own would count as pure, and be dropped.)
  [[gnu::always_inline]] void prefetch(const Key& key) const {
    if (!slots_.empty()) __builtin_prefetch(slots_.data() + (hash(key) & mask_));
  }

  // False, and nothing stored, when the table is full.
  bool insert(const Key& key, const Value& value) {
    if (2 * (count_ + 1) > size()) {
      if (size() >= kMostSlots) return false;
      grow();
    }
    for (size_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
      Slot& s = slots_[at];
      if (s.generation != generation_) {
        std::memcpy(s.key, &key, sizeof key);
        s.value = value;
        s.generation = generation_;
        ++count_;
        return true;
      }
      if (std::memcmp(s.key, &key, sizeof key) == 0) {
        s.value = value;
        return true;
      }
    }
  }

 private:
  // The key as bytes: a slot is aligned only as its value needs.
  struct Slot {
    unsigned char key[sizeof(Key)];
    Value value;
    Generation generation = 0;
  };

  static size_t hash(const Key& key) { return Hash{}(key); }
  size_t size() const { return slots_.empty() ? 0 : mask_ + 1; }

  // A generation no slot has: the slots of every earlier one are free.
  void newGeneration() {
    if (++generation_ == 0) { // wrapped: slots of old generations would look live
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }

  // Doubles the table (into its own memory where it has been larger), the
  // live slots moved in.
  void grow() {
    // Into memory already held, four times as large at once: a table that
    // narrowed at the last clear and fills again does not rehash its
    // entries at every doubling.
    const size_t next = slots_.empty() ? kFewestSlots
                        : 4 * size() <= slots_.size() ? 4 * size() : 2 * size();
    std::vector<Slot> live;
    live.reserve(count_);
    for (size_t at = 0; at < size(); ++at)
      if (slots_[at].generation == generation_) live.push_back(slots_[at]);
    if (next > slots_.size()) {
      slots_.assign(next, Slot{});
      generation_ = 1; // the new slots are all of generation 0: free
    } else {
      newGeneration();
    }
    mask_ = next - 1;
    count_ = 0;
    for (const Slot& s : live) {
      Key key;
      std::memcpy(&key, s.key, sizeof key);
      insert(key, s.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
  Generation generation_ = 1;
};

// The start of a subtree: the state after its first edit and what the path
// above it contributes.
struct SubtreeKey {
  int32_t i = 0, j = 0;             // the text and copy positions after the first edit
  uint8_t edit = 0;                 // the first EditOperation and the RepeatKind, as the number edit + 3 * kind
  // For each of the last b nodes on the path above the subtree, how far its
  // mismatch lies before the subtree's start, in extension length; kFar when
  // the window rule can no longer refuse an edit because of it.
  std::array<uint8_t, 11> recent{};
  static constexpr uint8_t kFar = 255;
};
static_assert(sizeof(SubtreeKey) == 20, "no padding: keys compare as bytes");

// By subtree start: how far the score of any node of the subtree rises above
// the start's, without the dominance list; and, when the subtree brought no
// improvement, the search's improvement clock then (0 otherwise), with the
// start's score and edit count.
struct SubtreeBound {
  int32_t gain;
  uint32_t clean;
  int32_t startScore, edits;
};
// One multiply per word of the key, folded: its slots need spreading, not
// strength against chosen keys.
struct SubtreeHash {
  size_t operator()(const SubtreeKey& key) const {
    uint64_t words[3] = {};
    std::memcpy(words, &key, sizeof key);
    const uint64_t h = words[0] * 0x9E3779B97F4A7C15ull ^ words[1] * 0xC2B2AE3D27D4EB4Full ^ words[2] * 0x165667B19E3779F9ull;
    return static_cast<size_t>(h ^ h >> 29);
  }
};
using SubtreeMemo = StampedTable<SubtreeKey, SubtreeBound, size_t{1} << 20, SubtreeHash>;

// Potentials by repeat kind and state (see search_bounds.cpp), and the stack of
// the search that computes them: one frame per state whose edits are tried.
// A state's key packs the text position i (bits 33 and up), the kind (bits
// 31-32) and the copy position j + 1. The relaxed search moves along
// diagonals of (i, j) (an edit shifts it to a neighbouring one), so the
// states of 8 consecutive i on one diagonal share a run of 8 slots (two
// cache lines at most) where a hash of each state would touch one per state.
inline uint64_t potentialKey(RepeatKind kind, int32_t i, int32_t j) {
  return static_cast<uint64_t>(i) << 33 | static_cast<uint64_t>(kind) << 31 | static_cast<uint32_t>(j + 1);
}
struct DiagonalHash {
  size_t operator()(uint64_t key) const {
    const auto i = static_cast<int64_t>(key >> 33);
    const auto kind = static_cast<int64_t>(key >> 31 & 3);
    const int64_t j = static_cast<int64_t>(key & 0x7FFFFFFFu) - 1;
    const int64_t diagonal = kind == forwardRepeat ? j - i : j + i; // constant along a run of matches
    const uint64_t tile = MixedHash::mix(static_cast<uint64_t>(diagonal) << 34 ^ static_cast<uint64_t>(kind) << 32 ^
                                         static_cast<uint64_t>(i >> 3));
    return static_cast<size_t>(tile << 3 | static_cast<uint64_t>(i & 7));
  }
};
// Potentials by state. A slot takes 12 bytes: the value keeps 16 bits, and a
// potential of 65535 or more is kept as just that, "at least 65535", which
// find() replaces by the characters left from the state (never below its
// potential). Pruning needs such bounds only near a repeat that long.
class PotentialTable {
 public:
  void clear() { table_.clear(); }
  bool empty() const { return table_.empty(); }
  bool full() const { return table_.full(); }
  // The potential of `key`'s state, whose characters left are `left`, or -1
  // when it is not held.
  int32_t find(uint64_t key, int32_t left) const {
    const uint16_t* v = table_.find(key);
    return v == nullptr ? -1 : *v == kAtLeast ? left : *v;
  }
  // False, and nothing stored, when the table is full.
  bool insert(uint64_t key, int32_t value) {
    return table_.insert(key, static_cast<uint16_t>(std::min<int32_t>(value, kAtLeast)));
  }
  [[gnu::always_inline]] void prefetch(uint64_t key) const { table_.prefetch(key); }

 private:
  static constexpr int32_t kAtLeast = 0xFFFF;
  StampedTable<uint64_t, uint16_t, size_t{1} << 20, DiagonalHash, uint16_t> table_;
};
struct PotentialFrame {
  int32_t i, j;   // the state
  int32_t mi, mj; // its first mismatch
  int32_t run;    // the exact run up to it
  int32_t best;   // the best gain so far
  int32_t reach;  // the gain of the relaxed path from the searched state to this one
  int next;       // the next edit to try there
};

// The states the bound test's walk has explored within one test, each with
// what its path brought there: the cost, the children it may branch into and
// the positions of its last edits (up to four). A small table of its own,
// cleared by a new stamp for every test; a slot taken by another state is
// overwritten (the table only saves work).
struct WalkVisit {
  int32_t i = 0, j = 0;
  int32_t cost = 0;
  uint32_t stamp = 0;
  uint8_t firstChild = 0, lastChild = 0;
  int32_t recent[4] = {};
};
struct WalkVisits {
  static constexpr int kBits = 11;
  static constexpr size_t kSlots = size_t{1} << kBits;
  std::array<WalkVisit, kSlots> slots{};
  uint32_t stamp = 0;
  void clear() {
    if (++stamp == 0) {
      for (WalkVisit& v : slots) v.stamp = 0;
      stamp = 1;
    }
  }
  WalkVisit& slotOf(int32_t i, int32_t j) {
    const uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32 | static_cast<uint32_t>(j)) * 0x9E3779B97F4A7C15ull;
    return slots[static_cast<size_t>(h >> (64 - kBits))];
  }
};
