// ZorPack: compresses one file, optionally against a reference.
#include "lib/common/program_entry.h"
#include "lib/compress/compressor.h"

int main(int argc, char** argv) { return runProgram("ZorPack", runZorPack, argc, argv); }
