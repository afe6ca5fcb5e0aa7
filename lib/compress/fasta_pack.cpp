#include "lib/compress/fasta_pack.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "lib/common/fasta_container.h"
#include "lib/common/files.h"
#include "lib/common/output_file.h"
#include "lib/compress/compressor.h"
#include "lib/common/failure.h"

namespace {
struct BlockResult {
  PackedFile packed;
  std::exception_ptr failure;
};

// Packs every block; up to `threads` blocks at a time, the threads shared
// among them. Block i takes the given reference, or else block i - 1.
std::vector<BlockResult> packBlocks(std::vector<std::string>& blocks, const std::string* reference,
                                    const FastaPackSettings& s) {
  std::vector<BlockResult> results(blocks.size());
  const int workers = static_cast<int>(std::min<size_t>(std::max(s.threads, 1), blocks.size()));
  const int searchThreads = std::max(1, s.threads / std::max(workers, 1));
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < blocks.size();) {
      try {
        std::string console; // the DNA stream's own report is not shown
        Sink sink{nullptr, &console};
        const std::string* ref = reference ? reference : i > 0 ? &blocks[i - 1] : nullptr;
        if (blocks.size() == 1) {
          // No block takes this one as its reference: hand its letters over
          // before the search allocates its tables.
          std::vector<char> letters(blocks[i].begin(), blocks[i].end());
          std::string().swap(blocks[i]);
          results[i].packed = packInMemory(std::move(letters), ref, s.k, s.b, sink, "sequence", "reference",
                                           searchThreads, s.effort);
        } else {
          results[i].packed = packInMemory(blocks[i], ref, s.k, s.b, sink, "sequence", "reference", searchThreads,
                                           s.effort);
        }
      } catch (...) {
        results[i].failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  for (BlockResult& r : results)
    if (r.failure) std::rethrow_exception(r.failure);
  return results;
}
}  // namespace

namespace {
// The file's parts, before its letters are compressed.
FastaContainer splitInput(std::string_view input) {
  FastaContainer c;
  c.length = input.size();
  c.checksum = checksum64(input);
  c.parts = splitFasta(input);
  return c;
}

PackedFasta packParts(FastaContainer&& c, const std::string* referenceFasta, const FastaPackSettings& s) {
  std::string referenceLetters;
  if (referenceFasta) {
    referenceLetters = splitFasta(*referenceFasta).dna;
    c.hasReference = true;
    c.referenceLetters = referenceLetters.size();
    c.referenceChecksum = checksum64(referenceLetters);
  }
  PackedFasta result;
  result.records = c.parts.records;
  result.bases = c.parts.dna.size();
  std::vector<std::string> blocks;
  const uint64_t step = std::max<uint64_t>(s.blockLetters, 1);
  if (c.parts.dna.size() <= step && !c.parts.dna.empty()) blocks.push_back(std::move(c.parts.dna));
  for (uint64_t at = 0; at < c.parts.dna.size(); at += step) blocks.push_back(c.parts.dna.substr(at, step));
  std::string().swap(c.parts.dna);
  std::vector<uint64_t> letterCounts;
  for (const std::string& block : blocks) letterCounts.push_back(block.size());
  std::vector<BlockResult> packed = packBlocks(blocks, referenceFasta ? &referenceLetters : nullptr, s);
  for (size_t i = 0; i < blocks.size(); ++i) {
    DnaBlock b;
    b.letters = letterCounts[i];
    b.reference = referenceFasta ? BlockReference::GIVEN : i > 0 ? BlockReference::PREVIOUS_BLOCK : BlockReference::NONE;
    b.zor.assign(packed[i].packed.bytes.begin(), packed[i].packed.bytes.end());
    result.dnaBytes += b.zor.size();
    result.log += packed[i].packed.log;
    result.cutSearches += packed[i].packed.cutSearches;
    c.blocks.push_back(std::move(b));
  }
  result.blocks = blocks.size();
  ContainerSizes sizes;
  result.container = writeContainer(c, &sizes);
  result.headerBytes = sizes.headers;
  return result;
}

}  // namespace

PackedFasta packFasta(std::string_view input, const std::string* referenceFasta, const FastaPackSettings& s) {
  return packParts(splitInput(input), referenceFasta, s);
}

void suggestFastaOption(std::string_view input) {
  if (!looksLikeFasta(input)) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "ZorPack: the input looks like FASTA; with --fasta its headers and line layout are kept apart "
               "and its bases are compressed as DNA.\n");
}

int packFastaFile(const Options& o, Sink& console) {
  std::string input, reference;
  if (!readWholeFile(o.inputName, input)) fileError(formatText("Can't open the file %s \n", o.inputName.c_str()), false);
  if (o.withReference && !readWholeFile(o.referenceName, reference))
    fileError(formatText("Can't open the file %s \n", o.referenceName.c_str()), false);
  FastaPackSettings s;
  s.k = o.windowLength;
  s.b = o.windowEdits;
  s.threads = o.threads;
  s.effort = o.effort;
  console.print(" FASTA file %s, stored in a FASTA container.\n", o.inputName.c_str());
  if (o.withReference) console.print(" The a, c, g, t letters of %s are the reference.\n", o.referenceName.c_str());
  console.print(" The compressed filename is %s!\n", o.compressedName.c_str());
  FastaContainer parts = splitInput(input);
  const uint64_t inputLength = input.size();
  std::string().swap(input); // the parts hold all of it
  const PackedFasta p = packParts(std::move(parts), o.withReference ? &reference : nullptr, s);

  // Both outputs appear under their names only once complete: the container first, then the log.
  OutputFile container(o.compressedName), log(o.logName);
  auto fail = [](const OutputFile& file) {
    fileError(formatText("Can't write to the file %s\n", file.name().c_str()), false,
              formatText("ZorPack: %s: %s; no partial file is left.\n", file.name().c_str(), file.reason().c_str()));
  };
  for (auto [file, bytes] : {std::pair{&container, &p.container}, std::pair{&log, &p.log}})
    if (!file->open() || !file->write(bytes->data(), bytes->size()) || !file->close()) fail(*file);
  for (OutputFile* file : {&container, &log})
    if (!file->commit()) fail(*file);
  const uint64_t letters = p.bases;
  console.print(" %llu records, %llu a/c/g/t letters in %llu DNA stream(s) of %llu bytes (%.4f bits per base).\n",
                static_cast<unsigned long long>(p.records), static_cast<unsigned long long>(letters),
                static_cast<unsigned long long>(p.blocks), static_cast<unsigned long long>(p.dnaBytes),
                letters ? p.dnaBytes * 8.0 / static_cast<double>(letters) : 0.0);
  console.print(" Header lines: %llu bytes; layout, case and other letters: %llu bytes.\n",
                static_cast<unsigned long long>(p.headerBytes),
                static_cast<unsigned long long>(p.container.size() - p.dnaBytes - p.headerBytes));
  console.put("\n");
  console.print(" The size of original file is %llu bytes.\n", static_cast<unsigned long long>(inputLength));
  console.print(" The size of compressed file is %llu bytes.\n", static_cast<unsigned long long>(p.container.size()));
  console.print(" The compression ratio is %f%%.\n",
                inputLength == 0 ? 0.0 : 100 - p.container.size() * 100 / static_cast<double>(inputLength));
  if (p.cutSearches > 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "ZorPack: the effort limit (--effort %lld) cut %lld repeat searches short; their repeats may be "
                 "shorter than the full search finds. The file is complete and restores exactly.\n",
                 static_cast<long long>(o.effort), static_cast<long long>(p.cutSearches));
  }
  return 0;
}
