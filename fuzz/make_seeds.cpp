// Writes the seed corpus of the fuzz targets: small valid inputs of every kind.
//   make_seeds DIR   creates DIR/unpack, DIR/expand and DIR/roundtrip
// Each seed is made by the compressor or the coder from a text generated here,
// so the corpus can be rebuilt at any time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "lib/compress/compressor.h"
#include "lib/compress/fasta_pack.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/failure.h"
#include "tests/generated_dna.h"

namespace {
using fuzz_inputs::pseudoRandomDna;

// English-like text with capitals and line breaks: words drawn at random
// make many literals with the skew of a language, so they are arithmetic-coded;
// a repeated line gives a repeat.
std::string englishText() {
  const char* words[] = {"the", "of",  "and",  "a",    "to",   "in", "is",   "you",  "that", "it",
                         "he",  "was", "for",  "on",   "are",  "as", "with", "his",  "they", "I",
                         "at",  "be",  "this", "have", "from", "or", "one",  "had",  "by",   "word",
                         "but", "not", "what", "all",  "were", "we", "when", "your", "can"};
  std::string text;
  uint32_t seed = 5;
  for (int i = 0; i < 260; ++i) {
    seed = seed * 1664525u + 1013904223u;
    std::string word = words[(seed >> 16) % std::size(words)];
    if (i % 11 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
    text += i % 13 == 12 ? ".\n" : " ";
  }
  return text + "THE END OF THE STORY, THE END OF THE STORY.\n" + text.substr(200, 120);
}

// Random symbols from a small non-DNA alphabet: fixed-width literals.
std::string randomSymbols(size_t n, const std::string& alphabet, uint32_t seed) {
  std::string s(n, alphabet[0]);
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = alphabet[(seed >> 16) % alphabet.size()];
  }
  return s;
}

void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("can't write " + path.string());
}

// One line on what a compressed file holds, from its header and the log: the
// seeds are meant to cover every kind of file.
std::string describe(const PackedFile& packed, bool withReference) {
  std::string console;
  Sink sink{nullptr, &console};
  Decoder d;
  d.console = &sink;
  d.compressedBytes = packed.bytes;
  d.compressedLength = static_cast<int32_t>(packed.bytes.size());
  d.withReference = withReference ? 1 : 0;
  readHeader(d);
  const bool arithmetic = d.headerLength < d.compressedLength && (packed.bytes[d.headerLength] & 0x80);
  int kinds[3] = {}, fromReference = 0;
  long edits = 0;
  for (size_t at = 0; at + 80 <= packed.log.size(); at += 80) {
    long position, kind, length, part, source, count;
    std::sscanf(packed.log.c_str() + at, "%ld %ld %ld %ld %ld %ld", &position, &kind, &length, &part, &source, &count);
    ++kinds[kind];
    fromReference += part == 1;
    edits += count;
  }
  return formatText(
      "%zu bytes, %s%s, %s, %s literals, repeats: %d forward, %d palindromes, %d reversed, %d from the "
      "reference, %ld edits",
      packed.bytes.size(), d.dna ? "DNA" : "text", withReference ? " with reference" : "",
      d.approximate ? "approximate" : "exact only", arithmetic ? "arithmetic" : "fixed-width", kinds[0], kinds[1],
      kinds[2], fromReference, edits);
}

struct Text {
  const char* name;
  std::string input;
  bool withReference = false;
  int k = 12, b = 3;
};
} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (const char* target : {"unpack", "expand", "roundtrip", "fasta_roundtrip", "fasta_unpack"})
    std::filesystem::create_directories(dir / target);
  const std::string& reference = fuzz_inputs::fixedReference();
  // Copies of every kind, each with an edit about every 30 bases.
  const std::string dna = plantedDna(1500, 30, 3, 300, 150);
  std::string longCopy = pseudoRandomDna(400, 11);
  longCopy += longCopy + longCopy.substr(0, 300); // repeats past the length field: its escape
  std::string manyEdits = pseudoRandomDna(600, 13);
  std::string edited = manyEdits.substr(0, 400);
  for (size_t at = 30; at < edited.size(); at += 23) edited[at] = edited[at] == 'a' ? 't' : 'a';
  manyEdits += edited; // more than 6 edits in one record: the count escape

  const std::vector<Text> texts = {
      {"dna", dna},
      {"dna-reference", reference.substr(300, 700) + dna.substr(0, 500), true},
      {"dna-exact", dna, false, 12, 0},
      {"dna-reference-exact", reference.substr(1200, 600) + dna.substr(0, 300), true, 12, 0},
      {"dna-k8-b2", dna, false, 8, 2},
      {"dna-long-repeat", longCopy},
      {"dna-many-edits", manyEdits},
      {"dna-random-fixed-width", pseudoRandomDna(800, 17)},
      {"dna-skewed-arithmetic", randomSymbols(700, "aaaaaaaaaaacgt", 23)},
      {"text-arithmetic", englishText()},
      {"text-arithmetic-exact", englishText(), false, 12, 0},
      {"text-reference", reference.substr(100, 300) + englishText().substr(0, 400), true},
      {"text-fixed-width", randomSymbols(600, "ACGKNRTY", 19)},
      {"upper-case-dna",
       [&] {
         std::string up = dna.substr(0, 800);
         for (char& c : up) c = static_cast<char>(c - 'a' + 'A');
         return up;
       }()},
      {"one-symbol", std::string(300, 'n')},
      {"one-character", "x"},
      {"empty", ""},
  };

  std::string console;
  Sink sink{nullptr, &console};
  try {
    for (const Text& t : texts) {
      const std::string* ref = t.withReference ? &reference : nullptr;
      PackedFile packed = packInMemory(t.input, ref, t.k, t.b, sink);
      if (unpackInMemory(packed.bytes, ref, sink) != t.input)
        throw std::runtime_error(std::string(t.name) + " does not decode");
      std::printf("unpack/%s.seed: %s\n", t.name, describe(packed, t.withReference).c_str());
      std::vector<unsigned char> unpackSeed{static_cast<unsigned char>(t.withReference ? 1 : 0)};
      unpackSeed.insert(unpackSeed.end(), packed.bytes.begin(), packed.bytes.end());
      writeFile(dir / "unpack" / (std::string(t.name) + ".seed"), unpackSeed);

      // The round trip takes at most a few hundred bytes of the text.
      std::vector<unsigned char> roundTripSeed{fuzz_inputs::roundTripKChoice(t.k, t.b), static_cast<unsigned char>(t.b),
                                               static_cast<unsigned char>(t.withReference ? 1 : 0)};
      const std::string shortInput = t.input.substr(0, 400);
      roundTripSeed.insert(roundTripSeed.end(), shortInput.begin(), shortInput.end());
      writeFile(dir / "roundtrip" / (std::string(t.name) + ".seed"), roundTripSeed);
    }

    // FASTA files of several shapes: the round trip's inputs (after the
    // block-size byte) and the containers they give.
    const std::string upper = [&] {
      std::string up = dna.substr(0, 300);
      for (char& c : up) c = static_cast<char>(c - 'a' + 'A');
      return up;
    }();
    const std::vector<std::pair<const char*, std::string>> fastas = {
        {"records", ">chr1 1-60\n" + upper.substr(0, 60) + "\n" + upper.substr(60, 60) + "\n>chr2 61-100\n" +
                        dna.substr(0, 40) + "NNNNRY\n"},
        {"crlf", ">x\r\n" + upper.substr(0, 50) + "\r\n" + dna.substr(0, 20) + "\r\n\r\n"},
        {"odd", "; lead\n\n>\n>a\xe9\nac gt\nAC\n\n" + dna.substr(100, 30)},
    };
    for (const auto& [name, fasta] : fastas)
      for (unsigned char block : {0, 8}) {
        FastaPackSettings settings;
        if (block) settings.blockLetters = 4u * block;
        const std::string seedName = std::string(name) + (block ? "-blocks" : "") + ".seed";
        std::vector<unsigned char> roundTripSeed{block};
        roundTripSeed.insert(roundTripSeed.end(), fasta.begin(), fasta.end());
        writeFile(dir / "fasta_roundtrip" / seedName, roundTripSeed);
        const std::string container = packFasta(fasta, nullptr, settings).container;
        std::vector<unsigned char> unpackSeed{0};
        unpackSeed.insert(unpackSeed.end(), container.begin(), container.end());
        writeFile(dir / "fasta_unpack" / seedName, unpackSeed);
      }

    // The coder's own codes at the orders the seeds choose, also after one
    // flag bit as the compressor writes it.
    const std::vector<std::pair<const char*, std::string>> blocks = {{"text", englishText()},
                                                                     {"dna", dna.substr(0, 600)},
                                                                     {"bytes",
                                                                      [] {
                                                                        std::string all;
                                                                        for (int c = 0; c < 256; ++c)
                                                                          all += static_cast<char>(c);
                                                                        return all;
                                                                      }()},
                                                                     {"empty", ""}};
    for (const auto& [name, block] : blocks)
      for (int order : {-1, 0, 2, 7})
        for (int skip : {0, 1}) {
          std::vector<unsigned char> code(block.size() * 4 + 64);
          BitBuffer w = openBitWriter(code.data(), static_cast<int32_t>(code.size()));
          if (skip) putBit(w, 1);
          compressBlock(reinterpret_cast<const unsigned char*>(block.data()), static_cast<int32_t>(block.size()), w,
                         order);
          code.resize(static_cast<size_t>(closeBitWriter(w)));
          code.insert(code.begin(), fuzz_inputs::expandChoice(order, skip));
          writeFile(
              dir / "expand" /
                  (std::string(name) + "-order" + std::to_string(order) + "-skip" + std::to_string(skip) + ".seed"),
              code);
        }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "make_seeds: %s", failure.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
