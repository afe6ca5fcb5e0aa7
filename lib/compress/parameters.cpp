/*
 * Prepares a Sequence for the repeat search. setUpSequence joins reference and input into one
 * text, numbers the characters that occur, recognises DNA and packs it, copies the search options
 * and then calls deriveParameters. That picks word length, field widths and costs from the input's
 * length and the alphabet, and ends in deriveSearchTables, which fills the score table and block
 * masks. keyWords is a separate step for texts whose words are too wide for a direct table, marked
 * by a wordValueCount of 0. Each stage reads fields the one before it set, so their order is
 * fixed.
 */
#include "lib/compress/parameters.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "lib/common/failure.h"
#include "lib/common/messages.h"

double log2Estimate(double x) { return std::log(x) / std::log(2.0); }

void deriveParameters(Sequence& q) {
  const int A = q.alphabet.symbolCount;
  const int n = q.inputLength;
  const bool dna = q.dna == 1;

  // The word length rounds the base-A logarithm of the input length. It has no
  // value for fewer than two characters or symbols; one is taken there.
  int L0 = 1;
  if (n >= 2 && A >= 2) L0 = static_cast<int>(std::log(static_cast<double>(n)) / std::log(static_cast<double>(A)) + 0.5);

  q.bitsPerSymbol = symbolBits(A);

  // A DNA input of 1,000,000 bases has a logarithm of 9.97, rounded to 10, and so words of 9
  // bases. DNA words can reach length 0: 5 bases give 1.16, rounded to 1, less 1. Only text is
  // raised to 1.
  q.wordLength = dna ? L0 - 1 : L0;
  if (!dna && q.wordLength < 1) q.wordLength = 1;

  if (A >= 128)
    error(message::alphabetTooLarge);
  // A direct table of 2^29 entries or more is not built: such words are keyed
  // (wordValueCount 0 until keyWords counts them).
  q.wordKey.clear();
  // Below 29 bits the shift fits an int. Nine symbols of 2 bits give 262,144 entries; five symbols
  // of 6 bits make 30 bits and are keyed.
  q.wordValueCount = static_cast<int64_t>(q.wordLength) * q.bitsPerSymbol < kDirectWordBits ? 1 << (q.wordLength * q.bitsPerSymbol) : 0;

  const LengthCoding lengths = lengthCoding(q.wordLength, dna);
  q.minRepeatLength = static_cast<int32_t>(lengths.minRepeatLength);
  q.lengthFieldBits = lengths.bitsForLength;
  q.maxLengthField = static_cast<int32_t>(lengths.maxForLength);
  if (dna) {
    q.minCompressionGain = A;
    // The cost of an edit rises in steps with the word length: words of 9 bases cost 7, words of
    // 11 cost 8. Text uses the word length itself.
    int16_t c = q.wordLength <= 5 ? 5 : q.wordLength <= 8 ? 6 : q.wordLength <= 10 ? 7 : 8;
    q.editCost = q.deletionCost = c;
  } else {
    q.minCompressionGain = 2 * A;
    q.editCost = q.deletionCost = static_cast<int16_t>(q.wordLength);
  }
  deriveSearchTables(q);
}

void deriveSearchTables(Sequence& q) {
  q.literalBits = log2Estimate(q.alphabet.symbolCount);
  // Entry m answers largestScoreWithin for m bits, -1 where even a bare word takes more.
  // literalBits must be set before this loop, which reads it through that function.
  q.hopelessBelow.resize(4096);
  for (size_t m = 0; m < q.hopelessBelow.size(); ++m)
    q.hopelessBelow[m] = largestScoreWithin(q, static_cast<int64_t>(m));
  // Emptied before the early returns, so that a second call with other window settings keeps
  // nothing of the first.
  q.blockMasks.clear();
  q.finerMasks.clear();
  q.windowBlocks = q.windowFinerBlocks = BlockFields();
  q.windowBlockLanes = q.windowFinerLanes = LaneFields();
  const int most = q.windowEdits;
  if (most < 1 || 2 * most + 1 > PackedText::kWindow) return;
  // Blocks of bases 1 .. r - 1 of an r-base window, at least two bases long.
  auto cut = [](std::vector<uint64_t>& masks, int blocks) {
    // Row r holds the masks of an r-base window. Rows too short for blocks of two bases stay zero,
    // which the tests of a row's first mask below rely on.
    masks.assign(static_cast<size_t>(30 * blocks), 0);
    for (int r = 2 * blocks + 1; r < 30; ++r) {
      // With r = 12 and 3 blocks, 11 bases are shared out as 4, 4 and 3: bases 1 to 4, 5 to 8 and
      // 9 to 11. Base u sits at bit 2u, so the first mask is 255 << 2.
      const int s = (r - 1) / blocks, longer = (r - 1) % blocks;
      for (int t = 0, u = 1; t < blocks; ++t) {
        const int len = t < longer ? s + 1 : s;
        masks[static_cast<size_t>(r * blocks + t)] = ((uint64_t{1} << (2 * len)) - 1) << (2 * u);
        u += len;
      }
    }
  };
  cut(q.blockMasks, most);
  cut(q.finerMasks, most + 1);
  if (q.windowLength < 1 || q.windowLength > 16) return;
  const auto r = static_cast<size_t>(q.windowLength);
  if (q.blockMasks[r * most] != 0) q.windowBlocks = BlockFields(&q.blockMasks[r * most], most);
  if (q.finerMasks[r * (most + 1)] != 0) q.windowFinerBlocks = BlockFields(&q.finerMasks[r * (most + 1)], most + 1);
  if (most <= 3) q.windowBlockLanes = LaneFields(q.windowBlocks, most), q.windowFinerLanes = LaneFields(q.windowFinerBlocks, most);
}

// Sorting brings equal words together, and numbering the groups in order gives keys without gaps
// that rise with the word's value. Needs the text, alphabet and word length in place.
void keyWords(Sequence& q) {
  if (q.dna) return; // DNA words always fit the direct table
  const int64_t words = std::max<int64_t>(static_cast<int64_t>(q.textLength) - q.wordLength + 1, 0);
  const uint64_t A = static_cast<uint64_t>(std::max(q.alphabet.symbolCount, 1));
  // Each word as its value in base A (below 2^31: A^wordLength is at most the
  // input length times sqrt(A)), above its position (below 2^31): sorted,
  // equal words are consecutive, in ascending value, then position.
  std::vector<uint64_t> order;
  try {
    order.resize(static_cast<size_t>(words));
    q.wordKey.assign(static_cast<size_t>(words), 0);
  } catch (const std::bad_alloc&) {
    error(message::wordTableMemory);
  }
  uint64_t top = 1; // A^(wordLength - 1)
  for (int32_t k = 1; k < q.wordLength; ++k) top *= A;
  // Keeps A^wordLength within 2^31, so a word's value shifted above a 31-bit position still fits
  // 64 bits.
  if (top > (uint64_t{1} << 31) / A) error(message::wordsTooLongToKey);
  uint64_t value = 0;
  for (int32_t k = 0; k < q.wordLength && k < q.textLength; ++k) value = value * A + q.alphabet.symbolOfChar[q.at(k)];
  for (int64_t p = 0; p < words; ++p) {
    // Rolls the value on by one character: drop the leading symbol's share, shift by A, add the
    // new symbol. In base 10 with three-symbol words, 123 followed by 4 becomes (123 - 100) * 10 +
    // 4 = 234.
    if (p > 0)
      value = (value - q.alphabet.symbolOfChar[q.at(static_cast<int32_t>(p - 1))] * top) * A +
              q.alphabet.symbolOfChar[q.at(static_cast<int32_t>(p - 1 + q.wordLength))];
    order[static_cast<size_t>(p)] = value << 31 | static_cast<uint64_t>(p);
  }
  std::sort(order.begin(), order.end());
  int32_t keys = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    // Words with the values 5, 2, 5 at positions 0, 1, 2 get the keys 1, 0, 1.
    if (k > 0 && order[k] >> 31 != order[k - 1] >> 31) ++keys;
    q.wordKey[order[k] & ((uint64_t{1} << 31) - 1)] = keys;
  }
  // keys is the last key given, hence the 1 added. A text shorter than one word counts 1, since 0
  // means not yet keyed.
  q.wordValueCount = words > 0 ? keys + 1 : 1;
}

int32_t largestScoreWithin(const Sequence& q, int64_t most) {
  const double bits = q.literalBits;
  // An alphabet of one symbol has 0 literal bits; without this exit the last loop below would
  // never end.
  if (most < 0 || !(bits > 0)) return -1;
  // Literal bits of wordLength + s characters, rounded down (wordLength + s >= 0).
  auto literal = [&](int64_t s) { return static_cast<int64_t>(static_cast<double>(q.wordLength + s) * bits); };
  if (literal(0) > most) return -1;
  // The division gives a first guess, and the loops correct what rounding left. With 9-base words,
  // 2 bits a base and most = 25 the guess is 12 - 9 = 3; it stays, as 12 bases take 24 bits and 13
  // take 26.
  int64_t s = std::max<int64_t>(static_cast<int64_t>(static_cast<double>(most) / bits) - q.wordLength, 0);
  while (s > 0 && literal(s) > most) --s;
  while (literal(s + 1) <= most) ++s;
  return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

void setUpSequence(Sequence& q, std::string_view input, std::string_view reference, const Options& o,
             Sink& console) {
  std::vector<char> bytes;
  try {
    bytes.assign(input.begin(), input.end());
  } catch (const std::bad_alloc&) {
    error(message::textMemory, message::textMemoryDetail);
  }
  setUpSequence(q, std::move(bytes), reference, o, console);
}

void setUpSequence(Sequence& q, std::vector<char>&& input, std::string_view reference, const Options& o,
             Sink& console) {
  if (input.size() > static_cast<size_t>(kMaxTextLength))
    error(message::inputTooLarge(o.inputName, kMaxTextLength));
  // Keeps the joined length, and with it every text position, within int32_t.
  if (reference.size() > static_cast<size_t>(INT32_MAX) - input.size())
    error(message::referenceTooLarge(o.referenceName));

  q.referenceLength = static_cast<int32_t>(reference.size());
  q.inputLength = static_cast<int32_t>(input.size());
  q.textLength = q.referenceLength + q.inputLength;
  if (reference.empty()) {
    q.text = std::move(input);
  } else {
    try {
      q.text.resize(static_cast<size_t>(q.textLength));
    } catch (const std::bad_alloc&) {
      error(message::textMemory, message::textMemoryDetail);
    }
    std::copy(reference.begin(), reference.end(), q.text.begin());
    std::copy(input.begin(), input.end(), q.text.begin() + q.referenceLength);
    // The swap gives the input's memory back at once, where clear() would keep its capacity.
    std::vector<char>().swap(input);
  }

  bool present[128] = {};
  for (char ch : q.text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128) error(message::notAscii);
    present[c] = true;
  }
  q.alphabet = Alphabet{};
  // Symbols are numbered in ascending character order over reference and input together, which
  // gives a, c, g, t the codes 0 to 3 that the packing uses.
  for (int c = 0; c < 128; ++c) {
    if (!present[c]) continue;
    q.alphabet.symbolOfChar[c] = q.alphabet.symbolCount;
    q.alphabet.charOfSymbol[q.alphabet.symbolCount++] = static_cast<unsigned char>(c);
  }
  const Alphabet& a = q.alphabet;
  // All four lowercase letters must occur and nothing else: one line break, or a missing t, makes
  // it text.
  q.dna = a.symbolCount == 4 && a.charOfSymbol[0] == 'a' && a.charOfSymbol[1] == 'c' &&
                  a.charOfSymbol[2] == 'g' && a.charOfSymbol[3] == 't';
  if (q.dna) checkDnaWindowParameters(o);
  for (int c = 0; c < 256; ++c) q.complement[c] = palindrome(q.alphabet, static_cast<unsigned char>(c));
  if (q.dna) {
    try {
      q.packed = packText(q.text.data(), q.textLength,
                          [&](unsigned char c) { return static_cast<uint64_t>(q.alphabet.symbolOfChar[c]); });
    } catch (const std::bad_alloc&) {
      error(message::textMemory, message::textMemoryDetail);
    }
  }
  q.withReference = o.withReference;
  q.approximate = o.approximate;
  q.windowLength = o.windowLength;
  // The option's 0, no limit, is stored as -1.
  q.effortLimit = o.effort > 0 ? o.effort : -1;
  q.windowEdits = o.windowEdits;

  if (q.dna) {
    console.put(message::dnaFound);
    console.put(message::palindromesSearched);
  }
  if (q.withReference) {
    console.put(message::compressingAgainst(o.inputName, o.referenceName));
    console.put(q.approximate ? message::searchingApproximateAgainst : message::searchingExactAgainst);
  } else {
    console.put(message::compressingAlone(o.inputName));
    console.put(q.approximate ? message::searchingApproximate : message::searchingExact);
  }
  // Comes last because the block masks need the window length and edits set above.
  deriveParameters(q);
}
