// Command line, file checks and loading of the decompressor.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/command_line.h"
#include "lib/common/files.h"
#include "lib/decompress/decoder.h"
#include "lib/common/messages.h"

namespace {
// Length of an open file (seek to its end and back), or -1 when it cannot be
// measured. A directory opens and seeks, but has no length to read.
int64_t measure(std::FILE* f) {
  struct stat status;
  if (fstat(fileno(f), &status) != 0 || S_ISDIR(status.st_mode)) return -1;
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return length;
}

// Reads `length` bytes of an open file into `out`; `memoryMessage` when they
// do not fit in memory.
template <typename Buffer>
void readWhole(std::FILE* f, int64_t length, Buffer& out, const std::string& name, const char* memoryMessage) {
  try {
    out.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    error(memoryMessage, message::fileMemoryDetail(name, static_cast<long long>(length)));
  }
  if (length > 0 && std::fread(out.data(), 1, out.size(), f) != out.size())
    error(message::cannotRead(name));
}

// The absolute path with every existing part resolved (symbolic links, "..").
std::optional<std::filesystem::path> resolvedPath(const std::string& name) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(name, ec);
  if (ec) return std::nullopt;
  auto resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// True when `written` (which the run writes) is the file `read` (which it reads).
// Existing files are compared by identity. A read file that does not exist yet
// can only become the scratch file the run creates: compare its resolved path
// with that of the scratch file.
bool overwrites(const std::string& written, const std::string& read) {
  if (sameFile(written, read)) return true;
  std::error_code ec;
  if (written != kScratchFileName || std::filesystem::exists(read, ec)) return false;
  auto a = resolvedPath(read);
  auto b = resolvedPath(written);
  return a && b && *a == *b;
}

// Refuses a run in which a file it writes is a file it reads.
void refuseOverwrite(const std::vector<std::string>& written, const std::vector<std::string>& read) {
  for (const auto& w : written)
    for (const auto& r : read)
      if (overwrites(w, r))
        error(message::wouldOverwrite(w, r));
}
}  // namespace

std::string outputFileName(const std::string& compressedName) { return pathStem(compressedName) + ".OUT"; }

UnpackCommandLine readUnpackCommandLine(int argc, char** argv) {
  UnpackCommandLine c;
  // The scan runs from the end and, as the classic tool's, down to argv[0].
  for (int i = argc - 1; i >= 0 && c.reference < 0; --i)
    if (std::string(argv[i]) == "-c") c.reference = i;
  for (int i = 2; i < argc; ++i) {
    if (c.reference >= 0 && (i == c.reference || i == c.reference + 1)) continue;
    if (std::string(argv[i]) == "--quiet" && !c.quiet)
      c.quiet = true;
    else
      c.warnings.push_back(message::ignoredArgument(argv[i]));
  }
  return c;
}

std::string initialization(int argc, char** argv, const UnpackCommandLine& c, Decoder& d) {
  if (argc < 2) error(message::unpackUsage);
  const std::string compressedName = argv[1];
  std::string s = outputFileName(compressedName);

  OpenFile compressed = openFile(compressedName, "rb");
  int64_t length = compressed ? measure(compressed.get()) : -1;
  if (length < 0) fileError(message::cannotOpenCompressed(compressedName), true);
  if (length > INT32_MAX)
    error(message::compressedFileTooLarge(compressedName));
  d.compressedLength = static_cast<int32_t>(length);

  // The reference is the argument after the last "-c".
  const int referenceArg = c.reference;
  const bool haveReference = referenceArg >= 0 && referenceArg + 1 < argc;
  const std::string referenceName = haveReference ? argv[referenceArg + 1] : "";

  // Nothing is written yet: refuse a run that would overwrite its input or reference.
  std::vector<std::string> read{compressedName};
  if (haveReference) read.push_back(referenceName);
  refuseOverwrite({s, kScratchFileName}, read);

  // The scratch file is created empty at every start; it is never read back.
  if (OpenFile temp = openFile(kScratchFileName, "wb"); !temp) error(message::cannotCreateTempFile);

  d.referenceLength = 0;
  d.text.clear();
  d.withReference = 0;
  if (referenceArg >= 0) {
    if (!haveReference) error(message::pleaseInputReference);
    OpenFile reference = openFile(referenceName, "rb");
    int64_t referenceLength = reference ? measure(reference.get()) : -1;
    if (referenceLength < 0) fileError(message::cannotOpenFile(referenceName), true);
    if (referenceLength > INT32_MAX) error(message::referenceFileTooLarge(referenceName));
    d.withReference = 1;
    d.referenceLength = referenceLength;
    readWhole(reference.get(), referenceLength, d.text, referenceName, message::restoredTextMemory);
  }
  d.nextPosition = d.referenceLength;
  d.literals.clear();
  d.literalCursor = 0;

  readWhole(compressed.get(), d.compressedLength, d.compressedBytes, compressedName, message::compressedMemory);
  return s;
}
