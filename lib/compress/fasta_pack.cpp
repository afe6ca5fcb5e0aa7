/*
 * Turns a FASTA text into one container by splitting off the DNA letters, cutting them into blocks
 * and packing the blocks in parallel, in memory. Both entry points run splitInput and then
 * packParts; the two are separate so that the file run can free the input text before the
 * memory-hungry search starts. packBlocks stores results by block index, so the container and the
 * log keep block order whichever thread finishes first. Without a given reference each block is
 * coded against its predecessor, which ties the blocks to that order.
 */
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
#include "lib/common/messages.h"

namespace {
// One slot per block, written only by the worker that claimed its index, so the slots need no
// lock.
struct BlockResult {
  PackedFile packed;
  // An exception leaving a thread's function would end the process, so it is parked here until all
  // threads are joined.
  std::exception_ptr failure;
};

// Packs every block; up to `threads` blocks at a time, the threads shared
// among them. Block i takes the given reference, or else block i - 1.
std::vector<BlockResult> packBlocks(std::vector<std::string>& blocks, const std::string* reference,
                                    const FastaPackSettings& s) {
  std::vector<BlockResult> results(blocks.size());
  const int workers = static_cast<int>(std::min<size_t>(std::max(s.threads, 1), blocks.size()));
  // With 8 threads and 3 blocks, 3 workers get 2 search threads each. Without blocks workers is 0,
  // hence the inner guard against dividing by zero.
  const int searchThreads = std::max(1, s.threads / std::max(workers, 1));
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < blocks.size();) {
      try {
        std::string console; // the DNA stream's own report is not shown
        Sink sink{nullptr, &console};
        // The previous block may be in another worker's hands at this moment. That works because
        // blocks are only read whenever there is more than one.
        const std::string* ref = reference ? reference : i > 0 ? &blocks[i - 1] : nullptr;
        if (blocks.size() == 1) {
          // No block takes this one as its reference: hand its letters over
          // before the search allocates its tables.
          std::vector<char> letters(blocks[i].begin(), blocks[i].end());
          // Swapping with an empty string gives the memory back, where clear() would keep the
          // capacity.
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
  // A thread that cannot be started leaves its blocks to the others.
  std::vector<std::thread> pool;
  // Letting the exception out would destroy a pool of joinable threads, which terminates the
  // process.
  try {
    for (int w = 1; w < workers; ++w) pool.emplace_back(work);
  } catch (const std::exception&) { // std::system_error, or std::bad_alloc for the list
  }
  // The calling thread is a worker too, so the blocks get done even if no other thread started.
  work();
  for (std::thread& t : pool) t.join();
  // If several blocks failed, the one with the lowest index is reported.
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

// Consumes the DNA letters in `c`; record and base counts are therefore taken before the letters
// move into blocks.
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
  // A step of 0 would keep the cutting loop from advancing.
  const uint64_t step = std::max<uint64_t>(s.blockLetters, 1);
  // A sequence that fits one block is moved, not copied. Otherwise 250 letters at a step of 100
  // give blocks of 100, 100 and 50; empty DNA gives none.
  if (c.parts.dna.size() <= step && !c.parts.dna.empty()) blocks.push_back(std::move(c.parts.dna));
  for (uint64_t at = 0; at < c.parts.dna.size(); at += step) blocks.push_back(c.parts.dna.substr(at, step));
  std::string().swap(c.parts.dna);
  // Counted before packing, because packBlocks empties a sole block.
  std::vector<uint64_t> letterCounts;
  for (const std::string& block : blocks) letterCounts.push_back(block.size());
  std::vector<BlockResult> packed = packBlocks(blocks, referenceFasta ? &referenceLetters : nullptr, s);
  for (size_t i = 0; i < blocks.size(); ++i) {
    DnaBlock b;
    b.letters = letterCounts[i];
    // Must mirror the reference chosen in packBlocks, as it records what each stream was coded
    // against.
    b.reference = referenceFasta ? BlockReference::given : i > 0 ? BlockReference::previousBlock : BlockReference::none;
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
  std::fputs(message::fastaSuggestion, stderr);
}

int packFastaFile(const Options& o, Sink& console) {
  std::string input, reference;
  if (!readWholeFile(o.inputName, input)) fileError(message::cannotOpenFile(o.inputName), false);
  if (o.withReference && !readWholeFile(o.referenceName, reference))
    fileError(message::cannotOpenFile(o.referenceName), false);
  FastaPackSettings s;
  s.k = o.windowLength;
  s.b = o.windowEdits;
  s.threads = o.threads;
  s.effort = o.effort;
  console.put(message::fastaInput(o.inputName));
  if (o.withReference) console.put(message::fastaReference(o.referenceName));
  console.put(message::compressedFileName(o.compressedName));
  FastaContainer parts = splitInput(input);
  const uint64_t inputLength = input.size();
  std::string().swap(input); // the parts hold all of it
  const PackedFasta p = packParts(std::move(parts), o.withReference ? &reference : nullptr, s);

  // Both outputs appear under their names only once complete: the container first, then the log.
  OutputFile container(o.compressedName), log(o.logName);
  auto fail = [](const OutputFile& file) {
    fileError(message::cannotWriteTo(file.name()), false, message::noPartialFileLeft("ZorPack", file.name(), file.reason()));
  };
  // Both files are written and closed before either is committed, so a failed write leaves neither
  // name in place.
  for (auto [file, bytes] : {std::pair{&container, &p.container}, std::pair{&log, &p.log}})
    if (!file->open() || !file->write(bytes->data(), bytes->size()) || !file->close()) fail(*file);
  for (OutputFile* file : {&container, &log})
    if (!file->commit()) fail(*file);
  const uint64_t letters = p.bases;
  // Bits per base: 1000 letters in 250 bytes give 2.0.
  console.put(message::fastaStreams(p.records, letters, p.blocks, p.dnaBytes,
                                    letters ? p.dnaBytes * 8.0 / static_cast<double>(letters) : 0.0));
  console.put(message::fastaSideStreams(p.headerBytes, p.container.size() - p.dnaBytes - p.headerBytes));
  console.put(message::blankLine);
  console.put(message::originalSize(static_cast<long long>(inputLength)));
  console.put(message::compressedSize(static_cast<long long>(p.container.size())));
  // The share saved, in percent: 1000 bytes packed into 250 give 75, and a container larger than
  // its input gives a negative number.
  console.put(message::compressionRatio(
      inputLength == 0 ? 0.0 : 100 - p.container.size() * 100 / static_cast<double>(inputLength)));
  if (p.cutSearches > 0) {
    std::fflush(stdout);
    std::fputs(message::effortCut(o.effort, p.cutSearches).c_str(), stderr);
  }
  return 0;
}
