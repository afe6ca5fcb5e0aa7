// ZorUnpack of a FASTA container (.ZFA).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/fasta_container.h"
#include "lib/common/sink.h"

// Restores the file held in `container`. `referenceFasta` is the text of the
// file given with -c, or null. The restored file is checked against its
// checksum before `emit` sees any of it; a damaged container ends with a
// Failure and `emit` is never called.
void unpackFasta(std::string_view container, const std::string* referenceFasta, Sink& console, const Emit& emit,
                 uint64_t maxLength = kMaxFastaLength);

// The same, into memory.
std::string unpackFastaInMemory(std::string_view container, const std::string* referenceFasta, Sink& console,
                                uint64_t maxLength = kMaxFastaLength);

// ZorUnpack's run on a container: writes `outputName` once the file is restored and checked.
int unpackFastaFile(const std::vector<unsigned char>& container, const std::string* referenceFasta,
                    const std::string& outputName, Sink& console);
