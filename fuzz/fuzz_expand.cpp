// expandBlock on arbitrary bits, at any model order and starting bit. What it
// decodes must stay within the length limit, must be what the reference coder
// decodes (the same bytes, message and reader position), and must survive a
// round trip through compressBlock and expandBlock unchanged, with the
// reference coder's code.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/failure.h"
#include "tests/reference_coder.h"

using fuzz_inputs::fault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int order = fuzz_inputs::expandOrder(data[0]);
  const int skip = fuzz_inputs::expandSkip(data[0]);
  const int32_t limit = fuzz_inputs::kExpandMaxLength;
  std::vector<unsigned char> decoded, expected;
  int32_t decodedLength = -1, expectedLength = -1;
  std::string message, expectedMessage;
  BitBuffer reader = openBitReader(data + 1, static_cast<int32_t>(size - 1));
  for (int k = 0; k < skip; ++k)
    if (getBit(reader) < 0) return 0;
  BitBuffer referenceReader = reader;
  try {
    reference_coder::expandBlock(referenceReader, expected, expectedLength, order, limit);
  } catch (const Failure& failure) {
    expectedMessage = failure.message;
  }
  try {
    expandBlock(reader, decoded, decodedLength, order, limit);
  } catch (const Failure& failure) {
    if (failure.status == 0 || failure.message.empty()) fault("failure with status 0 or no message");
    if (decodedLength < 0 || decodedLength > limit) fault("count outside 0 to the limit after a failure");
    message = failure.message;
  }
  if (message != expectedMessage || decoded != expected || decodedLength != expectedLength ||
      reader.byteCount != referenceReader.byteCount || reader.mask != referenceReader.mask)
    fault("the expansion differs from the reference coder's");
  if (!message.empty()) return 0;
  // The expansion stays within the bits it was given.
  if (closeBitReader(reader) < 0) fault("the reader ran past its block");
  if (decodedLength < 0 || decodedLength > limit || decoded.size() != static_cast<size_t>(decodedLength))
    fault("count and bytes disagree, or exceed the limit");

  // Compressed again and expanded, the bytes come back. New bytes cost escapes,
  // so the code may be longer than the bytes; the block allows for that.
  std::vector<unsigned char> code(decoded.size() * 4 + 64);
  BitBuffer writer = openBitWriter(code.data(), static_cast<int32_t>(code.size()));
  compressBlock(decoded.data(), decodedLength, writer, order);
  const int32_t codeLength = closeBitWriter(writer);
  if (codeLength < 0) fault("the code of the decoded bytes does not fit 4 bytes per byte");
  std::vector<unsigned char> referenceCode(code.size());
  BitBuffer referenceWriter = openBitWriter(referenceCode.data(), static_cast<int32_t>(referenceCode.size()));
  reference_coder::compressBlock(decoded.data(), decodedLength, referenceWriter, order);
  if (closeBitWriter(referenceWriter) != codeLength ||
      !std::equal(code.begin(), code.begin() + codeLength, referenceCode.begin()))
    fault("the code differs from the reference coder's");
  std::vector<unsigned char> again;
  int32_t againLength = -1;
  BitBuffer reread = openBitReader(code.data(), codeLength);
  try {
    expandBlock(reread, again, againLength, order, limit);
  } catch (const Failure& failure) {
    fault("the code compressBlock wrote does not expand: " + failure.message);
  }
  if (again != decoded) fault("the bytes changed in a round trip");
  return 0;
}
