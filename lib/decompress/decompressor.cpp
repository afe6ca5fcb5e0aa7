// ZorUnpack's driver: decode the loaded file, then write the output.
#include "lib/decompress/decompressor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lib/common/command_line.h"
#include "lib/common/output_file.h"
#include "lib/common/progress.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/fasta_unpack.h"
#include "lib/common/failure.h"

namespace {
std::string textMemoryDetail(const Decoder& d) {
  return formatText("ZorUnpack: not enough memory for the restored text (%lld characters so far).\n",
                    static_cast<long long>(d.outputLength()));
}

void decodeRepeats(Decoder& d);
}  // namespace

void decodeText(Decoder& d) {
  readHeader(d);
  try {
    readLiteralStream(d);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Err", "ZorUnpack: not enough memory for the literals of the compressed file.\n");
  }
  try {
    decodeRepeats(d);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #152\n", textMemoryDetail(d));
  }
}

namespace {
// The repeat records, then the literals after the last one.
void decodeRepeats(Decoder& d) {
  d.individualLength = d.literalCursor;
  d.literalCursor = 0;
  // The text holds at least the reference and the literals: room for them
  // at once saves growing it step by step (where memory is short, it grows
  // as it goes instead).
  try {
    d.text.reserve(static_cast<size_t>(d.refLength + d.individualLength));
  } catch (const std::bad_alloc&) {
  }

  // The repeat stream is the last repeatStreamLength bytes of the file. A record is
  // started while the stream has a byte not yet begun; the rest of the last byte
  // is padding.
  int64_t RepeatBitPosition = d.compressedLength - d.repeatStreamLength;
  BitBuffer bitbuffer = openBitReader(d.compressedBytes.data() + RepeatBitPosition,
                                            static_cast<int32_t>(d.repeatStreamLength));
  StreamProgress progress(d.console, &bitbuffer);
  const char* kindEnds = "The repeat stream ends inside a record!\n";
  while (bitbuffer.byteCount < d.repeatStreamLength) {
    if (d.dna == 1) {
      int flag = readBit(bitbuffer, kindEnds);
      if (flag == 0)
        readForwardRepeat(d, bitbuffer);
      else if (readBit(bitbuffer, kindEnds) == 0)
        readComplementedPalindrome(d, bitbuffer);
      else
        readReversedRepeat(d, bitbuffer);
    } else {
      readForwardRepeat(d, bitbuffer);
    }
  }
  progress.update();
  if (closeBitReader(bitbuffer) != d.repeatStreamLength)
    error("Error #345", std::string("ZorUnpack: the last repeat record runs past the end of the compressed file: ") +
                             damagedFile + ".\n");

  // The literals after the last repeat close the text.
  int64_t rest = d.individualLength - d.literalCursor;
  if (d.outputLength() + rest > MAX_TEXT_LENGTH)
    error(formatText("The decoded text would exceed %d characters!\n", MAX_TEXT_LENGTH));
  d.appendLiterals(rest);
}
}  // namespace

int ZorUnpackMain(int argc, char** argv, Sink& console) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    console.put(std::strcmp(argv[1], "--help") == 0 ? std::string(unpackHelp()) : unpackVersion());
    return 0;
  }
  const UnpackCommandLine commandLine = readUnpackCommandLine(argc, argv);
  if (commandLine.quiet) console.file = nullptr;
  for (const std::string& warning : commandLine.warnings) warn("ZorUnpack", warning);
  Decoder d;
  d.console = &console;
  std::string s = initialization(argc, argv, commandLine, d);
  if (isFastaContainer({reinterpret_cast<const char*>(d.compressedBytes.data()), d.compressedBytes.size()}))
    return unpackFastaFile(d.compressedBytes, d.withReference ? &d.text : nullptr, s, console);
  decodeText(d);

  // Written only now that decoding succeeded, under a temporary name until
  // complete: a failed write leaves no file, and an older file of the name as it was.
  OutputFile out(s);
  auto detail = [&] {
    return formatText("ZorUnpack: %s: %s; no partial file is left.\n", s.c_str(), out.reason().c_str());
  };
  if (!out.open()) fileError(formatText("Can't open the file %s!", s.c_str()), true, detail());
  const size_t length = static_cast<size_t>(d.outputLength());
  if (!out.write(d.text.data() + d.refLength, length) || !out.commit())
    error(formatText("Can't write the file %s!\n", s.c_str()), detail());
  console.print("\n The decoding filename is %s!\n", s.c_str());
  std::remove(SCRATCH_FILE_NAME);
  return 0;
}

std::string unpackInMemory(const std::vector<unsigned char>& compressed, const std::string* reference,
                           Sink& console) {
  if (compressed.size() > INT32_MAX) error("The compressed file is too large!\n");
  if (reference && reference->size() > INT32_MAX) error("The reference file is too large!\n");
  Decoder d;
  d.console = &console;
  d.compressedBytes = compressed;
  d.compressedLength = static_cast<int32_t>(compressed.size());
  d.withReference = reference ? 1 : 0;
  if (reference) d.text = *reference;
  d.refLength = d.chainePosition = static_cast<int64_t>(d.text.size());
  decodeText(d);
  return d.text.substr(static_cast<size_t>(d.refLength));
}
