// Throughput of the coding layer: bit buffer, Fibonacci code, and the order-2
// block coder on generated DNA and English-like text.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/common/fibonacci_code.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/bit_buffer.h"

namespace {

constexpr size_t kTextBytes = 10 * 1000 * 1000;

// Lower-case a/c/g/t with a mild GC bias and occasional copies of earlier stretches.
const std::string& dnaText() {
  // Built once, on the first call, and kept for later benchmarks. The fixed seed gives the same
  // text in every run.
  static const std::string text = [] {
    std::mt19937 rng(1);
    std::string s;
    s.reserve(kTextBytes);
    const char bases[] = "aacggtt"; // weights a 2, c 1, g 2, t 2
    while (s.size() < kTextBytes) {
      // One draw in 64 copies 20 to 519 bytes. A source starts more than 999 bytes before the end,
      // so it lies wholly in text that already exists. A copy averages about 270 bytes against 63
      // single letters between copies, so roughly four fifths of the later text is copied.
      if (s.size() > 10000 && rng() % 64 == 0) {
        size_t from = rng() % (s.size() - 1000), length = 20 + rng() % 500;
        for (size_t i = 0; i < length && s.size() < kTextBytes; ++i) s += s[from + i];
      } else {
        // The indices 0 to 6 cover the seven letters and leave out the terminating null.
        s += bases[rng() % 7];
      }
    }
    return s;
  }();
  return text;
}

// Words drawn with a Zipf-like law, sentences capitalised and punctuated.
const std::string& englishText() {
  static const std::string text = [] {
    static const char* const words[] = {
        "the", "of", "and", "to", "a", "in", "is", "that", "it", "was", "for", "on", "are", "as", "with",
        "his", "they", "at", "be", "this", "from", "have", "or", "by", "one", "had", "not", "but", "what",
        "all", "were", "when", "we", "there", "can", "an", "your", "which", "their", "said", "if", "do",
        "will", "each", "about", "how", "up", "out", "them", "then", "she", "many", "some", "so", "these",
        "would", "other", "into", "has", "more", "her", "two", "like", "him", "see", "time", "could", "no",
        "make", "than", "first", "been", "its", "who", "now", "people", "my", "made", "over", "did", "down",
        "only", "way", "find", "use", "may", "water", "long", "little", "very", "after", "words", "called",
        "just", "where", "most", "know", "sequence", "genome", "compression", "between", "through", "before",
        "because", "different", "another", "should", "around", "example", "important", "question"};
    constexpr int n = sizeof words / sizeof words[0];
    std::vector<double> weights;
    // The place in the list sets the frequency: "the" has weight 1, "of" 1/2, "and" 1/3.
    // Reordering the words changes the text and with it the measured ratio.
    for (int i = 0; i < n; ++i) weights.push_back(1.0 / (i + 1));
    // The standard does not fix how this distribution uses the generator, so the text can differ
    // between standard libraries despite the fixed seed.
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::mt19937 rng(2);
    std::string s;
    s.reserve(kTextBytes + 64);
    bool sentenceStart = true;
    while (s.size() < kTextBytes) {
      std::string w = words[pick(rng)];
      // Works because every word in the list starts with a lower-case ASCII letter.
      if (sentenceStart) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += w;
      sentenceStart = false;
      const unsigned r = rng() % 100;
      // Of 100 values, 6 end a sentence with a blank, 1 ends it with a line break, 4 add a comma
      // and 89 a plain blank.
      if (r < 6) {
        s += ". ";
        sentenceStart = true;
      } else if (r < 7) {
        s += ".\n";
        sentenceStart = true;
      } else if (r < 11) {
        s += ", ";
      } else {
        s += ' ';
      }
    }
    // The last word and its separator may run past the target; cutting them gives both texts the
    // same size.
    s.resize(kTextBytes);
    return s;
  }();
  return text;
}

// Codes the text once with order 2 and trims the block to the bytes written. The block has room
// for half as much again plus 64 bytes, so that input which grows still has space: 10,000,000
// bytes get 15,000,064.
std::vector<unsigned char> compressed(const std::string& text) {
  std::vector<unsigned char> block(text.size() + text.size() / 2 + 64);
  BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
  compressBlock(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()), w, 2);
  block.resize(static_cast<size_t>(closeBitWriter(w)));
  return block;
}

// The block is allocated before the timed loop, and each iteration opens a new writer at its start
// and overwrites it, so allocation is not measured.
void compressBench(benchmark::State& state, const std::string& text) {
  std::vector<unsigned char> block(text.size() + text.size() / 2 + 64);
  int32_t length = 0;
  for (auto _ : state) {
    BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
    compressBlock(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()), w, 2);
    length = closeBitWriter(w);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // Taken from the last iteration's length: 2,500,000 coded bytes for 10,000,000 of text would
  // show as 2.0.
  state.counters["bits/byte"] = 8.0 * length / static_cast<double>(text.size());
}

// Compression happens once, before the timing starts. The output vector lives outside the loop so
// that its storage can be reused from one iteration to the next.
void expandBench(benchmark::State& state, const std::string& text) {
  const std::vector<unsigned char> code = compressed(text);
  std::vector<unsigned char> out;
  for (auto _ : state) {
    BitBuffer r = openBitReader(code.data(), static_cast<int32_t>(code.size()));
    int32_t length = 0;
    expandBlock(r, out, length, 2, static_cast<int32_t>(text.size()));
    benchmark::DoNotOptimize(out.data());
    // Compares the length only, not the characters, which keeps the check cheap inside the timed
    // loop.
    if (length != static_cast<int32_t>(text.size())) state.SkipWithError("expansion differs");
  }
  // Counts expanded bytes, as compressBench counts its input, so the two speeds can be compared
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The text is an argument, so it is generated before compressBench enters its timed loop.
void BM_CompressDna(benchmark::State& state) { compressBench(state, dnaText()); }
void BM_ExpandDna(benchmark::State& state) { expandBench(state, dnaText()); }
void BM_CompressEnglish(benchmark::State& state) { compressBench(state, englishText()); }
void BM_ExpandEnglish(benchmark::State& state) { expandBench(state, englishText()); }
BENCHMARK(BM_CompressDna)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandDna)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandEnglish)->Unit(benchmark::kMillisecond);

// ---- Bit buffer ------------------------------------------------------------------------

constexpr int32_t kBitBytes = 1 << 20;

void BM_OutputBit(benchmark::State& state) {
  std::vector<unsigned char> block(kBitBytes);
  uint32_t pattern = 0x9E3779B9;
  for (auto _ : state) {
    BitBuffer w = openBitWriter(block.data(), kBitBytes);
    // Repeats the 32 bits of the pattern, lowest first; 8,388,608 calls fill the block exactly.
    for (int32_t i = 0; i < kBitBytes * 8; ++i) putBit(w, (pattern >> (i & 31)) & 1);
    benchmark::DoNotOptimize(closeBitWriter(w));
  }
  state.SetBytesProcessed(state.iterations() * kBitBytes);
}

void BM_OutputBits(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::vector<unsigned char> block(kBitBytes);
  // Rounded down so that the fields fit: width 3 gives 2,796,202 fields and leaves 2 bits over,
  // width 16 gives 524,288 and leaves none.
  const int32_t fields = kBitBytes * 8 / width;
  for (auto _ : state) {
    BitBuffer w = openBitWriter(block.data(), kBitBytes);
    for (int32_t i = 0; i < fields; ++i) putBits(w, static_cast<uint32_t>(i) * 2654435761u, width);
    benchmark::DoNotOptimize(closeBitWriter(w));
  }
  state.SetBytesProcessed(state.iterations() * kBitBytes);
}

void BM_InputBit(benchmark::State& state) {
  std::vector<unsigned char> block(kBitBytes, 0xA5);
  for (auto _ : state) {
    BitBuffer r = openBitReader(block.data(), kBitBytes);
    int sum = 0;
    for (int32_t i = 0; i < kBitBytes * 8; ++i) sum += getBit(r);
    // Using the sum keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kBitBytes);
}

void BM_InputBits(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::vector<unsigned char> block(kBitBytes, 0x5A);
  const int32_t fields = kBitBytes * 8 / width;
  for (auto _ : state) {
    BitBuffer r = openBitReader(block.data(), kBitBytes);
    // 64 bits are needed: 524,288 fields of 16 bits, each 0x5A5A, add up to about 12 billion.
    int64_t sum = 0;
    for (int32_t i = 0; i < fields; ++i) sum += getBits(r, width);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kBitBytes);
}
BENCHMARK(BM_OutputBit);
// Fields of 3 bits often straddle a byte boundary, while those of 16 bits start on one here.
BENCHMARK(BM_OutputBits)->Arg(3)->Arg(16);
BENCHMARK(BM_InputBit);
BENCHMARK(BM_InputBits)->Arg(3)->Arg(16);

// ---- Fibonacci code ----------------------------------------------------------------------

// Mostly small values, as repeat lengths and distances are.
std::vector<int64_t> fiboValues() {
  std::mt19937 rng(3);
  std::vector<int64_t> v(1 << 18);
  // Half the values lie in 1 to 100, half in 1 to 1,000,000. The added 1 keeps out 0, which has no
  // Fibonacci code.
  for (auto& x : v) x = 1 + (rng() % 2 ? rng() % 100 : rng() % 1000000);
  return v;
}

void BM_WriteFibo(benchmark::State& state) {
  const std::vector<int64_t> values = fiboValues();
  // Six bytes a value are ample: the longest code here, for values near 1,000,000, has 30 bits.
  std::vector<unsigned char> block(values.size() * 6);
  int32_t length = 0;
  for (auto _ : state) {
    BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
    for (int64_t v : values) writeFibonacci(w, v);
    length = closeBitWriter(w);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  // Bytes are those of the coded stream, not of the 64-bit values; the item rate gives the speed
  // per value.
  state.SetBytesProcessed(state.iterations() * length);
}

void BM_ReadFibo(benchmark::State& state) {
  const std::vector<int64_t> values = fiboValues();
  std::vector<unsigned char> block(values.size() * 6);
  BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
  // The stream is prepared once, outside the timing, from the same seeded values that BM_WriteFibo
  // uses.
  for (int64_t v : values) writeFibonacci(w, v);
  const int32_t length = closeBitWriter(w);
  for (auto _ : state) {
    BitBuffer r = openBitReader(block.data(), length);
    int64_t sum = 0;
    // The stream carries no count, so the loop must read exactly as many values as were written.
    for (size_t i = 0; i < values.size(); ++i) sum += readFibonacci(r);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  state.SetBytesProcessed(state.iterations() * length);
}

// Measures the length estimate alone, without a bit buffer. No bytes are produced, so only the
// item rate is reported.
void BM_CalculateFiboBits(benchmark::State& state) {
  const std::vector<int64_t> values = fiboValues();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t v : values) sum += fibonacciLengthEstimate(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteFibo);
BENCHMARK(BM_ReadFibo);
BENCHMARK(BM_CalculateFiboBits);

}  // namespace
