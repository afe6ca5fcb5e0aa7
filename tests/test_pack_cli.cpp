// ZorPack's command line: messages, statuses and the files each run leaves.
#include <gtest/gtest.h>

#include <vector>

#include "cli_support.h"

namespace {

const std::string usage =
    "  Usage: ZorPack  original_file  [-c reference_file] [-o  k  b]\n"
    "  Note : (k,b) must appear together.\n"
    "         Their default values are 12 and 3 , respectively.\n"
    "  FASTA: ZorPack  fasta_file  --fasta  [-c reference_fasta] [-o  k  b] [-t threads]\n";

struct PackCase {
  const char* name;
  std::string args;
  int status;
  std::string output;                 // expected output, or its start when `prefix`
  bool prefix;
  std::vector<std::string> present;   // files that exist afterwards
  std::vector<std::string> absent;    // files that do not
  std::vector<std::string> files = {"seq.txt", "ref.txt"}; // files made before the run
};

TEST(PackCli, CommandLines) {
  const std::string seq = "acgtacgttgcaacgtaaccgtgatcgatcgatttacgacgt";
  const std::vector<PackCase> cases = {
      {"no argument", "", 255, usage, false, {}, {"temp.temp"}},
      {"missing input", "nofile.txt", 255, "Can't open the file nofile.txt \n", false, {}, {"temp.temp"}},
      {"-c last", "seq.txt -c", 255, "Please input the reference file!\n", false, {}, {"temp.temp", "seq.LOG"}},
      {"missing reference", "seq.txt -c ref.nope", 255, "Can't open the file ref.nope \n", false, {}, {"temp.temp"}},
      {"-c takes -o as its file", "seq.txt -c -o 12 3", 255, "Can't open the file -o \n", false, {}, {}},
      {"-o without b", "seq.txt -o 12", 255, "Arguments k and b must appear together after '-o'!", false,
       {"temp.temp"}, {"seq.ZOR", "seq.LOG"}},
      {"negative b", "seq.txt -o 12 -1", 255, "Invalid values k = 12 and b = -1", true, {}, {"temp.temp", "seq.LOG"}},
      {"k 0 with b", "seq.txt -o 0 3", 255, "Invalid values k = 0 and b = 3", true, {}, {"temp.temp"}},
      {"--effort not a number", "seq.txt --effort 1e6", 255,
       "The option --effort needs a number of search nodes (0 for no limit)!\n", false, {}, {"seq.ZOR", "seq.LOG"}},
      {"--effort last", "seq.txt --effort", 255,
       "The option --effort needs a number of search nodes (0 for no limit)!\n", false, {}, {"seq.ZOR"}},
      {"input is the log name", "seq.LOG", 255, "Refusing to overwrite the input file: seq.LOG", true, {"seq.LOG"},
       {"temp.temp", "seq.ZOR"}, {"seq.LOG"}},
      {"input is the compressed name", "seq.ZOR", 255, "Refusing to overwrite the input file: seq.ZOR", true,
       {"seq.ZOR"}, {"temp.temp", "seq.LOG"}, {"seq.ZOR"}},
      {"input is the scratch file", "temp.temp", 255, "Refusing to overwrite the input file: temp.temp", true,
       {"temp.temp"}, {"temp.ZOR", "temp.LOG"}, {"temp.temp"}},
      {"reference is the scratch file", "seq.txt -c ./temp.temp", 255,
       "Refusing to overwrite the reference file: temp.temp", true, {"temp.temp"}, {"seq.ZOR", "seq.LOG"},
       {"seq.txt", "temp.temp"}},
      {"reference is the log file", "seq.txt -c seq.LOG", 255, "Refusing to overwrite the reference file: seq.LOG",
       true, {"seq.LOG"}, {"temp.temp", "seq.ZOR"}, {"seq.txt", "seq.LOG"}},
      {"plain run", "seq.txt", 0,
       " It's a DNA sequence in the file!\n Complemented palindromes will also be searched!\n"
       " Unconditionally compress seq.txt.\n Searching for approximate repeats!\n The compressed filename is seq.ZOR!\n",
       true, {"seq.ZOR", "seq.LOG", "temp.temp"}, {}},
      {"exact only through -o x y", "seq.txt -o x y", 0,
       " It's a DNA sequence in the file!\n Complemented palindromes will also be searched!\n"
       " Unconditionally compress seq.txt.\n Searching for exact repeats only!\n",
       true, {"seq.ZOR"}, {}},
      {"with reference, options in either order", "seq.txt -o 8 2 -c ref.txt", 0,
       " It's a DNA sequence in the file!\n Complemented palindromes will also be searched!\n"
       " Conditionally compress seq.txt with reference to ref.txt.\n Searching for approximate repeats!\n "
       " The compressed filename is seq.ZOR!\n",
       true, {"seq.ZOR", "seq.LOG", "temp.temp"}, {}},
      {"last -c counts", "seq.txt -c nothere -c ref.txt", 0,
       " It's a DNA sequence in the file!\n Complemented palindromes will also be searched!\n"
       " Conditionally compress seq.txt with reference to ref.txt.\n",
       true, {"seq.ZOR"}, {}},
      {"name cut at its first dot", "seq.fa.txt", 0, "", true, {"seq.ZOR", "seq.LOG"}, {"seq.fa.ZOR"}, {"seq.fa.txt"}},
      {"name without a dot", "plain", 0, "", true, {"plain.ZOR", "plain.LOG"}, {}, {"plain"}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const std::string& name : c.files) dir.write(name, seq);
    RunResult r = runIn(dir, ZORPACK_BIN, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.prefix) {
      EXPECT_EQ(r.out.substr(0, c.output.size()), c.output) << r.out;
    } else {
      EXPECT_EQ(r.out, c.output);
    }
    for (const std::string& f : c.present) EXPECT_TRUE(dir.exists(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(dir.exists(f)) << f;
  }
}

TEST(PackCli, RefusedRunsLeaveTheirInputsIntact) {
  for (const char* args : {"seq.LOG", "seq.ZOR", "temp.temp", "seq.txt -c temp.temp", "seq.txt -c seq.LOG"}) {
    ScratchDir dir;
    const std::string data = "acgtacgtacgtttgacaacgt";
    for (const char* name : {"seq.LOG", "seq.ZOR", "temp.temp"}) dir.write(name, data);
    dir.write("seq.txt", data);
    std::string a = args;
    if (a.rfind("seq.txt", 0) == 0) {
      std::filesystem::remove(dir / "seq.ZOR");
      if (a.find("seq.LOG") == std::string::npos) std::filesystem::remove(dir / "seq.LOG");
    }
    RunResult r = runIn(dir, ZORPACK_BIN, args);
    EXPECT_EQ(r.status, 255) << args;
    for (const char* name : {"seq.LOG", "seq.ZOR", "temp.temp"}) {
      if (dir.exists(name)) {
        EXPECT_EQ(dir.read(name), data) << args << ": " << name;
      }
    }
  }
}

TEST(PackCli, CompleteRunWritesTheStreamsAndTheScratchFile) {
  ScratchDir dir;
  std::string text;
  for (int k = 0; k < 50; ++k) text += "acgtttgacaggatcgatgcatgacgatcga"[k % 31];
  text += text + text;
  dir.write("seq.txt", text);
  RunResult r = runIn(dir, ZORPACK_BIN, "seq.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string compressed = dir.read("seq.ZOR");
  std::string scratch = dir.read("temp.temp");
  // The scratch file holds the repeat stream: the compressed file's last bytes.
  ASSERT_LE(scratch.size(), compressed.size());
  EXPECT_EQ(compressed.substr(compressed.size() - scratch.size()), scratch);
  EXPECT_NE(r.out.find(" The size of compressed file is " + std::to_string(compressed.size()) + " bytes.\n"),
            std::string::npos);
  EXPECT_EQ(dir.read("seq.LOG").size() % 80, 0u);
  EXPECT_FALSE(dir.read("seq.LOG").empty());
}

}  // namespace
