// Cost of the repeat search at one walk position (searchPosition, and
// searchAhead on runs of consecutive positions, as the search threads call it), on
// generated DNA with planted repeats: forward copies, complemented palindromes
// and reversed copies, with substitutions, insertions and deletions at a set
// interval. The positions are spread evenly, inside copies and between them
// (the walk itself skips the rest of a repeat it takes). The text is searched
// as DNA (lower-case sequence) with approximate and with exact repeats, and in
// FASTA form (upper case, header, line breaks) with exact repeats, where the
// short words of the large alphabet make long chains. (Approximate repeats in
// FASTA form are left to the end-to-end benchmark: single positions there can
// take seconds.) And a whole compression of a five-symbol text with either word index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/compress/compressor.h"
#include "lib/compress/options.h"
#include "tests/generated_dna.h"
#include "lib/compress/parameters.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/search_state.h"
#include "lib/compress/word_index.h"
#include "lib/common/sink.h"

namespace {

constexpr int kSampledPositions = 512;

// The sequence as a FASTA file holds it: a header, upper case, 70 bases a line.
std::string fastaForm(const std::string& dna) {
  std::string f = ">generated sequence with planted repeats\n";
  for (size_t at = 0; at < dna.size(); at += 70) {
    for (size_t k = at; k < std::min(dna.size(), at + 70); ++k) f += static_cast<char>(dna[k] - 'a' + 'A');
    f += '\n';
  }
  return f;
}

// A loaded text with its word index and the walk positions to search, spread
// over the second half, where most words have earlier occurrences.
struct SearchInput {
  Sequence q;
  WordIndex w;
  std::vector<int32_t> positions;
  std::vector<int32_t> runs; // kSampledPositions / 8 runs of 8 consecutive positions, spread alike
  double candidatesPerPosition = 0; // earlier chain entries of a position's words
};

SearchInput load(const std::string& text, int b) {
  SearchInput in;
  Options o;
  o.inputName = "input";
  o.referenceName = kScratchFileName;
  o.windowEdits = static_cast<int16_t>(b);
  o.approximate = b != 0;
  std::string report;
  Sink sink{nullptr, &report};
  setUpSequence(in.q, text, "", o, sink);
  allocateWordIndex(in.w, in.q);
  buildWordIndex(in.w, in.q);

  const Sequence& q = in.q;
  const int32_t from = q.textLength / 2, span = q.textLength / 2 - 4 * q.wordLength;
  int64_t candidates = 0;
  for (int k = 0; k < kSampledPositions; ++k) {
    const int32_t g = from + static_cast<int32_t>(static_cast<int64_t>(span) * k / kSampledPositions);
    in.positions.push_back(g);
    std::vector<int32_t> values{wordValueAt(q, g)};
    if (q.dna) {
      const int32_t inverse = inverseWordValueAt(q, g);
      if (inverse != q.wordValueCount) values.insert(values.end(), {inverse, inverse ^ (q.wordValueCount - 1)});
    }
    for (int32_t v : values) {
      if (v == q.wordValueCount) continue;
      for (int32_t p : in.w.chain(v)) {
        if (p >= g) break;
        ++candidates;
      }
    }
  }
  in.candidatesPerPosition = static_cast<double>(candidates) / kSampledPositions;
  for (size_t k = 0; k < in.positions.size(); k += 8)
    for (int32_t d = 0; d < 8; ++d) in.runs.push_back(in.positions[k] + d);
  return in;
}

// runs: the positions of in.runs instead of in.positions, searched with
// searchAhead where `ahead`, else with searchPosition.
void searchBench(benchmark::State& state, const SearchInput& in, bool runs = false, bool ahead = false) {
  const Sequence& q = in.q;
  SearchState st;
  st.candidate.repeatDistance = 0;
  int64_t hits = 0, gain = 0;
  PositionResult result;
  for (auto _ : state) {
    hits = gain = 0;
    for (int32_t g : runs ? in.runs : in.positions) {
      if (ahead) {
        searchAhead(st, q, in.w, g, result);
      } else {
        searchPosition(st, q, in.w, g, wordValueAt(q, g), q.dna ? inverseWordValueAt(q, g) : q.wordValueCount);
        result.gain = st.bestRepeat.compressionGain;
      }
      if (result.gain > 0) {
        ++hits;
        gain += result.gain;
      }
    }
    benchmark::DoNotOptimize(gain);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.positions.size()));
  state.counters["word_length"] = q.wordLength;
  state.counters["candidates/pos"] = in.candidatesPerPosition;
  state.counters["repeat_found"] = static_cast<double>(hits) / static_cast<double>(in.positions.size());
  state.counters["gain_bits/pos"] = static_cast<double>(gain) / static_cast<double>(in.positions.size());
}

// Arguments: log2 of the sequence length, the planted copies' edit interval,
// and b of "-o 12 b" (3: approximate repeats, 0: exact).
const SearchInput& dnaInput(const benchmark::State& state) {
  static std::map<std::vector<int64_t>, SearchInput> loaded;
  const std::vector<int64_t> key{state.range(0), state.range(1), state.range(2)};
  auto it = loaded.find(key);
  if (it == loaded.end()) {
    const std::string dna = plantedDna(size_t{1} << key[0], static_cast<unsigned>(key[1]), 5);
    it = loaded.emplace(key, load(dna, static_cast<int>(key[2]))).first;
  }
  return it->second;
}

void BM_SearchDna(benchmark::State& state) { searchBench(state, dnaInput(state)); }
BENCHMARK(BM_SearchDna)
    ->ArgNames({"log2_bases", "edit_interval", "b"})
    ->ArgsProduct({{20, 22}, {0, 1000, 100}, {3, 0}})
    ->Unit(benchmark::kMicrosecond);

// The same input on runs of consecutive positions, by the search's entry:
// searchPosition (ahead 0) or searchAhead (ahead 1).
void BM_SearchRunsDna(benchmark::State& state) { searchBench(state, dnaInput(state), true, state.range(3) != 0); }
BENCHMARK(BM_SearchRunsDna)
    ->ArgNames({"log2_bases", "edit_interval", "b", "ahead"})
    ->ArgsProduct({{20}, {0, 1000}, {3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_SearchFastaExact(benchmark::State& state) {
  static const SearchInput in = load(fastaForm(plantedDna(size_t{1} << 20, 1000, 5)), 0);
  searchBench(state, in);
}
BENCHMARK(BM_SearchFastaExact)->Unit(benchmark::kMicrosecond);

// A whole exact-repeat compression of the DNA with an "n" every 1000 bases (a
// text of five symbols), with the word index built from the direct table
// (keyed 0) and from keyed words (keyed 1), which such texts above 4.4 MB
// need; the files are the same.
void BM_PackFiveSymbolsExact(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = plantedDna(size_t{1} << 20, 1000, 5);
    for (size_t at = 500; at < t.size(); at += 1000) t[at] = 'n';
    return t;
  }();
  const bool keyed = state.range(0) != 0;
  Sink quiet;
  for (auto _ : state) {
    PackedFile f = packInMemory(text, nullptr, 12, 0, quiet, "input", "reference", 1, kDefaultEffort, keyed);
    benchmark::DoNotOptimize(f.bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PackFiveSymbolsExact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
