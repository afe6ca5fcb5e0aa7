// The FASTA container (.ZFA): a magic number and version, the restored
// file's length and XXH64 checksum, the side streams of the file's parts
// and the a/c/g/t letters as compressed DNA streams in the .ZOR format.
#pragma once
#include <cstdint>
#include <string>
#include <array>
#include <string_view>
#include <vector>

#include "lib/common/fasta_layout.h"
#include "lib/common/side_stream.h"

// 0xFF opens no compressed file that ZorPack writes: it would be a DNA file
// whose word length is 15 or more, which needs over 2^31 bases.
inline constexpr std::string_view kFastaMagic = "\xFFZFA";
inline constexpr unsigned char kFastaVersion = 1;
// A container claiming a longer file is damaged (1 TiB).
inline constexpr uint64_t kMaxFastaLength = uint64_t{1} << 40;

bool isFastaContainer(std::string_view bytes);

// What one DNA stream takes its reference from.
enum class BlockReference : unsigned char { none = 0, given = 1, previousBlock = 2 };

struct DnaBlock {
  uint64_t letters = 0;
  BlockReference reference = BlockReference::none;
  std::string zor; // a compressed file in the .ZOR format
};

struct FastaContainer {
  uint64_t length = 0;   // of the restored file
  uint64_t checksum = 0; // XXH64 of the restored file
  bool hasReference = false;
  uint64_t referenceLetters = 0;
  uint64_t referenceChecksum = 0; // XXH64 of the reference's a/c/g/t letters
  FastaParts parts;               // all but the letters (dna)
  std::vector<DnaBlock> blocks;   // the letters, block by block
};

// Bytes the header lines take in a written container (their side streams).
struct ContainerSizes {
  uint64_t headers = 0;
};
std::string writeContainer(const FastaContainer& c, ContainerSizes* sizes = nullptr);

// Reads a container; anything malformed ends the run with message::damagedContainer
// (a file claiming more than `maxLength` bytes too).
FastaContainer readContainer(std::string_view bytes, uint64_t maxLength = kMaxFastaLength);

// The same in two steps: every field but the side streams, which are left
// packed (views into `bytes`), then the side streams decoded into the
// parts. The second step touches only the parts other than the letters.
using PackedParts = std::array<PackedSideStream, 7>;
FastaContainer readContainerFrame(std::string_view bytes, uint64_t maxLength, PackedParts& packed);
void decodeParts(const PackedParts& packed, FastaContainer& c);

uint64_t checksum64(std::string_view bytes);
