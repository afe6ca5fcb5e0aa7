// The repeat search's shortcuts (candidates dropped because they provably
// cannot win, subtrees of the edit search skipped because they provably cannot
// improve it) against the full search: on a short text, with k, b and the
// reference chosen as for the round trip, every position must get the same
// winner, gain and edits. Byte 2's second bit turns the text into DNA, so
// that the paths over the packed bases run too.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_inputs.h"
#include "lib/compress/parameters.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/word_index.h"
#include "lib/common/failure.h"

using fuzz_inputs::fault;

namespace {
bool sameResult(const PositionResult& a, const PositionResult& b) {
  if (a.gain != b.gain) return false;
  if (b.gain <= 0) return true;
  if (a.info.repeatLength != b.info.repeatLength || a.info.occurrencePosition != b.info.occurrencePosition ||
      a.info.part != b.info.part || a.info.kind != b.info.kind ||
      a.editCount != b.editCount || a.deletionCount != b.deletionCount || a.list.size() != b.list.size())
    return false;
  for (size_t k = 0; k < a.list.size(); ++k)
    if (a.list[k].operation != b.list[k].operation || a.list[k].extensionAt != b.list[k].extensionAt ||
        a.list[k].charCode != b.list[k].charCode)
      return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzz_inputs::kRoundtripPrefix) return 0;
  const int b = fuzz_inputs::roundTripB(data[1]);
  const int k = fuzz_inputs::roundTripK(data[0], b);
  const bool withReference = data[2] & 1;
  std::string input(reinterpret_cast<const char*>(data) + fuzz_inputs::kRoundtripPrefix,
                    size - fuzz_inputs::kRoundtripPrefix);
  if (data[2] & 2)
    for (char& c : input) c = "acgt"[static_cast<unsigned char>(c) & 3];
  Options o;
  o.inputName = "in.txt";
  o.referenceName = withReference ? "ref.txt" : "temp.temp";
  o.withReference = withReference ? 1 : 0;
  o.windowLength = static_cast<int16_t>(k);
  o.windowEdits = static_cast<int16_t>(b);
  o.approximate = b != 0;
  std::string console;
  Sink sink{nullptr, &console};
  Sequence q;
  try {
    setUpSequence(q, input, withReference ? fuzz_inputs::fixedReference() : std::string(), o, sink);
  } catch (const Failure&) {
    return 0; // refused texts (bytes of 128 and above)
  }
  WordIndex w;
  allocateWordIndex(w, q);
  buildWordIndex(w, q);
  // As the program searches; pruning from the first node with all bounds, the
  // memo alone and the potentials alone; the full search.
  SearchState states[5];
  for (int v = 1; v <= 3; ++v) states[v].smallTree = states[v].potentialTree = 0;
  states[2].withPotentials = false;
  states[3].withMemo = false;
  states[4].exhaustive = true;
  for (int32_t g = q.referenceLength; g < q.textLength; ++g) {
    PositionResult r[5];
    for (int v = 0; v < 5; ++v) searchAhead(states[v], q, w, g, r[v]);
    for (int v = 0; v < 4; ++v)
      if (!sameResult(r[v], r[4]))
        fault("a shortcut (variant " + std::to_string(v) + ") changed the result at position " + std::to_string(g));
  }
  return 0;
}
