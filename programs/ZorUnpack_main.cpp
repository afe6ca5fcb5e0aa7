// ZorUnpack: restores a file compressed by ZorPack.
#include "lib/common/program_entry.h"
#include "lib/decompress/decompressor.h"

int main(int argc, char** argv) { return runProgram("ZorUnpack", runZorUnpack, argc, argv); }
