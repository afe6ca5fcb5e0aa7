/*
 * Picks the vector instruction set from the processor and an environment variable. The first call
 * decides; a later change of the variable has no effect.
 */
#include "lib/common/instruction_set.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {
InstructionSet widestAvailable() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    return InstructionSet::avx2;
  return InstructionSet::sse2;
#else
  return InstructionSet::generic;
#endif
}

InstructionSet decide() {
  const InstructionSet widest = widestAvailable();
  const char* asked = std::getenv("ZOR_INSTRUCTION_SET");
  if (asked == nullptr) return widest;
  const std::string_view name(asked);
  InstructionSet cap = widest;
  if (name == "generic") cap = InstructionSet::generic;
  else if (name == "sse2") cap = InstructionSet::sse2;
  else if (name == "avx2") cap = InstructionSet::avx2;
  // The enum values rise with width, so the minimum can narrow the choice but not widen it: avx2
  // (2) asked on an sse2 (1) processor gives 1.
  return static_cast<InstructionSet>(std::min(static_cast<int>(cap), static_cast<int>(widest)));
}
} // namespace

InstructionSet instructionSet() {
  static const InstructionSet chosen = decide();
  return chosen;
}
