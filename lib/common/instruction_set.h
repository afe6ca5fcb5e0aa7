// The one place that decides which vector instructions the hot paths use:
// the widest this processor has, or fewer when the environment variable
// ZOR_INSTRUCTION_SET names a narrower set ("generic", "sse2" or "avx2";
// anything else is ignored). Every path gives the same results, so the test
// suites run once per set on one machine to exercise them all.
#pragma once

enum class InstructionSet : int {
  generic = 0, // plain C++, any processor
  sse2 = 1,    // x86-64's baseline vectors
  avx2 = 2,    // AVX2 with BMI1 and BMI2
};

// Decided once per process; callers may keep it.
InstructionSet instructionSet();

// Whether a choice of `chosen` includes the instructions of `wanted`.
inline bool includes(InstructionSet chosen, InstructionSet wanted) {
  return static_cast<int>(chosen) >= static_cast<int>(wanted);
}

inline bool hasInstructions(InstructionSet wanted) { return includes(instructionSet(), wanted); }
