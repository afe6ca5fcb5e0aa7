// The installable library's interface: zor::pack writes ZorPack's file,
// zor::unpack restores it, failures are zor::Error.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../cli_support.h"
#include "zor/zor.h"

namespace {

// Random letters, then from offset 1500 on, every 1200 letters, 300 of them are overwritten with a
// copy of earlier text. The source starts at most at `at` - 401, so it ends before `at`: for 1500
// it starts at 1099 or lower and ends by 1399. The loop bound keeps each replacement inside the
// string, so the length stays n.
std::string plantedText(const char* letters, size_t alphabet, size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, ' ');
  for (char& c : s) c = letters[gen() % alphabet];
  for (size_t at = 1500; at + 500 < n; at += 1200) s.replace(at, 300, s.substr(gen() % (at - 400), 300));
  return s;
}

TEST(Library, PackIsZorPacksFile) {
  const std::string dna = plantedText("acgt", 4, 20000, 1), text = plantedText("ACGTN\n", 6, 20000, 2);
  struct Case {
    const std::string* input;
    const char* args;
    zor::PackOptions options;
  };
  zor::PackOptions exact;
  exact.b = 0;
  zor::PackOptions many;
  // The command line for this case uses 3 threads, so equal files also require that the thread
  // count leaves the output unchanged.
  many.k = 8, many.b = 2, many.threads = 0;
  for (const Case& c : {Case{&dna, "", {}}, Case{&dna, "-o 12 0", exact}, Case{&text, "-o 8 2 -t 3", many},
                        Case{&text, "", {}}}) {
    SCOPED_TRACE(c.args);
    // A fresh directory per case, so a file left by an earlier case cannot be compared by mistake.
    ScratchDir dir;
    dir.write("in.txt", *c.input);
    ASSERT_EQ(runIn(dir, ZORPACK_BIN, std::string("in.txt --quiet ") + c.args).status, 0);
    const std::string file = dir.read("in.ZOR");
    const std::vector<std::uint8_t> packed = zor::pack(*c.input, c.options);
    EXPECT_TRUE(std::string(packed.begin(), packed.end()) == file);
    EXPECT_TRUE(zor::unpack(packed) == *c.input);
  }
}

TEST(Library, Reference) {
  const std::string dna = plantedText("acgt", 4, 20000, 3);
  // Copies planted from offset 9900 on fall in the input, yet many of their sources lie in the
  // first 9000 letters, which only the reference supplies.
  const std::string reference = dna.substr(0, 9000), input = dna.substr(9000);
  zor::PackOptions options;
  options.reference = reference;
  const std::vector<std::uint8_t> packed = zor::pack(input, options);
  EXPECT_LT(packed.size(), zor::pack(input).size());
  EXPECT_TRUE(zor::unpack(packed, {reference}) == input);
  EXPECT_THROW(zor::unpack(packed), zor::Error); // the header says a reference was used
}

TEST(Library, Failures) {
  // True only for zor::Error; another exception type escapes and fails the test.
  auto packFails = [](std::string_view input, int k, int b, int threads, std::int64_t effort) {
    zor::PackOptions o;
    o.k = k, o.b = b, o.threads = threads, o.effort = effort;
    try {
      zor::pack(input, o);
    } catch (const zor::Error& e) {
      EXPECT_EQ(e.status(), 255);
      EXPECT_STRNE(e.what(), "");
      return true;
    }
    return false;
  };
  // The accepted baseline: each call below changes one argument of it, so the throw is due to that
  // argument.
  EXPECT_FALSE(packFails("acgtacgt", 12, 3, 1, 0));
  EXPECT_TRUE(packFails("acgtacgt", 12, -1, 1, 0));
  EXPECT_TRUE(packFails("acgtacgt", 0, 3, 1, 0));
  EXPECT_TRUE(packFails("acgtacgt", 70000, 3, 1, 0)); // would wrap around in 16 bits
  EXPECT_TRUE(packFails("acgtacgt", 12, 3, 1025, 0));
  EXPECT_TRUE(packFails("acgtacgt", 12, 3, 1, -1));
  EXPECT_TRUE(packFails("\x80\x81", 12, 3, 1, 0));
  std::vector<std::uint8_t> packed = zor::pack(plantedText("acgt", 4, 5000, 4));
  packed.resize(packed.size() / 2);
  EXPECT_THROW(zor::unpack(packed), zor::Error);
  EXPECT_THROW(zor::unpack(std::vector<std::uint8_t>{0xff, 0xff, 0xff}), zor::Error);
}

TEST(Library, Version) { EXPECT_STREQ(zor::version(), ZOR_VERSION); }

}  // namespace
