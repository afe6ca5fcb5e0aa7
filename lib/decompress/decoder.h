// The decompressor's state and the steps that read a compressed file into it.
#pragma once
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/common/alphabet.h"
#include "lib/common/fibonacci_code.h"
#include "lib/common/format.h"
#include "lib/common/output_file.h"
#include "lib/common/bit_buffer.h"
#include "lib/common/failure.h"
#include "lib/common/sink.h"
#include "lib/decompress/literal_feed.h"

class OutputWatcher;

struct Decoder {
  Sink* console = nullptr; // messages and the progress dots

  // The compressed file, byte for byte: in compressedBytes, or, where
  // `compressed` is set, at that address, held by the caller.
  std::vector<unsigned char> compressedBytes;
  const unsigned char* compressed = nullptr;
  int32_t compressedLength = 0;
  const unsigned char* compressedData() const { return compressed ? compressed : compressedBytes.data(); }
  // Length of the reference text; 0 without "-c".
  int64_t referenceLength = 0;

  // The text: the reference, then the output decoded so far. It grows as the
  // output is decoded; nextPosition is the index of the next character.
  std::string text;
  int64_t nextPosition = 0;

  // The literals. After readLiteralStream literalCursor is their number; the
  // driver saves it in literalCount and from then on literalCursor is the
  // index of the next literal to consume. While they are still decoded on
  // another thread, `feed` hands them over and literalCount is not known yet.
  HugePageBytes literals;
  int32_t literalCursor = 0;
  int32_t literalCount = 0;
  LiteralFeed* feed = nullptr;

  // Where the finished front of the output is written while the literals are
  // still decoded (the caller's temporary file; none when null), and how much
  // of it is written. A failed write ends the writing; the caller reports it
  // once the decoding has succeeded.
  OutputFile* earlyOutput = nullptr;
  int64_t outputWritten = 0;
  bool earlyWriteFailed = false;

  // Shown the finished front of the output while the literals are still
  // decoded, whenever enough of it is new (none when null), and how much of
  // it it has been shown.
  OutputWatcher* watcher = nullptr;
  int64_t outputWatched = 0;

  // Header flags: reference given, approximate repeats, DNA.
  int withReference = 0;
  int approximate = 0;
  int dna = 0;

  // Coding parameters restored from the header.
  int64_t wordLength = 0;
  int bitsPerSymbol = 0;
  Alphabet alphabet;
  int lengthFieldBits = 0;
  int64_t maxLengthField = 0;
  int64_t minRepeatLength = 0;
  int64_t repeatStreamLength = 0; // bytes of the repeat stream, the last ones of the file
  int64_t headerLength = 0; // bytes of the header; the literal stream starts there
  // Bytes of the literal stream: between the header and the repeat stream.
  int64_t literalStreamLength() const { return compressedLength - headerLength - repeatStreamLength; }

  int64_t outputLength() const { return nextPosition - referenceLength; }
  void append(char c) {
    text.push_back(c);
    ++nextPosition;
  }
  // The literals left from literalCursor on: at least `wanted`, or all there
  // are (waiting for them while they are decoded).
  int64_t literalsLeft(int64_t wanted) {
    if (feed) {
      bool complete = false;
      const int64_t left = feed->ready(literalCursor, wanted, complete);
      if (!complete) return left;
      literalCount = static_cast<int32_t>(literalCursor + left);
      feed = nullptr; // all decoded: read in place from now on
    }
    return literalCount - literalCursor;
  }
  // The next `count` literals, in one piece (the caller has checked that
  // there are as many).
  void appendLiterals(int64_t count) {
    if (feed)
      feed->copy(literalCursor, count, text);
    else
      text.append(reinterpret_cast<const char*>(literals.data()) + literalCursor, static_cast<size_t>(count));
    literalCursor += static_cast<int32_t>(count);
    nextPosition += count;
  }
};

// Reads that end the run with `endMessage` when the stream has no more bits (or a
// Fibonacci code word does not end where it must).
inline int readBit(BitBuffer& b, const char* endMessage) {
  int bit = getBit(b);
  if (bit < 0) error(endMessage);
  return bit;
}
inline int64_t readBits(BitBuffer& b, int count, const char* endMessage) {
  int32_t value = getBits(b, count);
  if (value < 0) error(endMessage);
  return value;
}
inline int64_t readFibo(BitBuffer& b, const char* endMessage) {
  int32_t value = readFibonacci(b);
  if (value < 0) error(endMessage);
  return value;
}

// Bits still unread in a reader.
inline int64_t bitsLeft(const BitBuffer& b) {
  int64_t inByte = b.mask == 0x80 ? 0 : std::countr_zero(static_cast<unsigned>(b.mask)) + 1;
  return int64_t{b.size - b.byteCount} * 8 + inByte;
}

// ---- Command line and loading -----------------------------------------------------
// The compressed file's name up to and including the first "." of its last path
// component, then "OUT"; where that component has no "." the name gets ".OUT".
std::string outputFileName(const std::string& compressedName);

// Where the options of a command line stand, found without touching any file:
// the last "-c" (argv index, -1 when absent), "--quiet", and a warning for
// every argument that no option reads.
struct UnpackCommandLine {
  int reference = -1;
  bool quiet = false;
  std::vector<std::string> warnings;
};
UnpackCommandLine readUnpackCommandLine(int argc, char** argv);

// Reads the command line, refuses runs that would overwrite a file they read,
// creates the empty scratch file and loads the compressed file and the reference
// into `d`. Returns the output file name.
std::string initialization(int argc, char** argv, const UnpackCommandLine& c, Decoder& d);

// ---- Header and literal stream ---------------------------------------------------
// Reads the header, checks its conditional flag against withReference and derives
// the coding parameters.
void readHeader(Decoder& d);
// Opens the literal stream and reads its method bit: true when it is
// arithmetic-coded. `literals` is then positioned after that bit.
bool openLiteralStream(Decoder& d, BitBuffer& literals);
// Expands or unpacks the literal stream into literals; literalCursor = their number.
void readLiteralStream(Decoder& d, BitBuffer& literals, bool arithmeticCoded);

// ---- Repeat records --------------------------------------------------------------
// Each decodes one record from `bitbuffer`, positioned after its kind bits: appends
// the record's literals and its repeat to the text.
void readForwardRepeat(Decoder& d, BitBuffer& bitbuffer);
void readComplementedPalindrome(Decoder& d, BitBuffer& bitbuffer);
void readReversedRepeat(Decoder& d, BitBuffer& bitbuffer);

// ---- Driver --------------------------------------------------------------------
// Decodes the loaded file: header, literals, repeat records, trailing literals.
// Afterwards the output is text from index referenceLength on.
void decodeText(Decoder& d);
