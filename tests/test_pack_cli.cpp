// ZorPack's command line: messages, statuses and the files each run leaves.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <vector>

#include "cli_support.h"
#include "zor/version.h"

namespace {

// Starts the built ZorPack binary in scratch directories and compares its exit status, its two
// output streams and the files it leaves with literal expectations. Tests that judge leftover
// files case by case make a fresh ScratchDir for each case, so one run's files cannot satisfy or
// spoil the next check. Runs go through runIn, which hands back the status and streams of a
// finished process; the pipe test uses popen instead, because it must look at the output while the
// program is still running.
const std::string usage =
    "  Usage: ZorPack  original_file  [-c reference_file] [-o  k  b]\n"
    "  Note : (k,b) must appear together.\n"
    "         Their default values are 12 and 3 , respectively.\n"
    "  FASTA: ZorPack  fasta_file  --fasta  [-c reference_fasta] [-o  k  b] [-t threads]\n";

// One run and what must hold after it. A successful run's report goes on past the text given here,
// so such cases set `prefix`; an empty `output` with `prefix` accepts any text and leaves only the
// status and the files to be checked.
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
  // Listing temp.temp as absent shows that a refusal came before the scratch file was made; `-o`
  // with only one number is refused later, so there temp.temp must exist while seq.ZOR and seq.LOG
  // must not. `-c` takes the next argument whatever it looks like: in `-c -o 12 3` the reference
  // is a file called -o. An input or reference that has the name of an output must survive the
  // refusal, so it is listed as present.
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
      // substr stops at the end of a shorter output, so a truncated report fails the comparison
      // instead of throwing, and the whole output is printed with the failure.
      EXPECT_EQ(r.out.substr(0, c.output.size()), c.output) << r.out;
    } else {
      EXPECT_EQ(r.out, c.output);
    }
    for (const std::string& f : c.present) EXPECT_TRUE(dir.exists(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(dir.exists(f)) << f;
  }
}

// k and b out of 16 bits, or without a practical bound for the edit search,
// are refused with the values as given and leave no output; the bounds that
// remain run normally.
TEST(PackCli, WindowParameterBounds) {
  const std::string dna = "acgtacgttgcaacgtaaccgtgatcgatcgatttacgacgtacgtacgttgcaacgtaaccgtgatcg";
  const std::string text = "The quick brown fox, the quick brown fox, the quick brown dog.\n";
  const std::string range = ": k and b must each lie between -32768 and 32767!\n";
  struct Case {
    const std::string* input;
    // Kept as text, because the refusal has to repeat what was typed: 012 and +7 must come back
    // with their zero and plus sign.
    std::string k, b;
    std::string refusal; // empty: the run completes
  };
  // Cut to 16 bits, 65536 would become 0 and 70000 would become 4464, so the range has to be
  // checked on the full value. For DNA with k 12 the limit is 12 / 2 = 6: 7 is refused and 6 runs,
  // while text accepts even 11. The pair 3 and 1000 breaks both the rule k above b and the DNA
  // rule, and the message must be that of the first. With b 0 neither rule applies: k -32768 is
  // below b and still runs.
  const std::vector<Case> cases = {
      {&dna, "99999999999", "3", range},
      {&dna, "12", "65536", range},
      {&dna, "70000", "3", range},
      {&text, "-40000", "0", range},
      {&text, "12", "12", ": k must be above b, or the edit search has no practical bound!\n"},
      {&dna, "3", "1000", ": k must be above b, or the edit search has no practical bound!\n"},
      {&dna, "12", "7", " for DNA: b must be at most k / 2, or the edit search has no practical bound!\n"},
      {&dna, "012", "+7", " for DNA: b must be at most k / 2, or the edit search has no practical bound!\n"},
      {&dna, "12", "6", ""},
      {&dna, "32767", "3", ""},
      {&dna, "-32768", "0", ""},
      {&text, "12", "11", ""},
  };
  for (const Case& c : cases) {
    const std::string args = "seq.txt -t 1 -o " + c.k + " " + c.b;
    SCOPED_TRACE(args);
    ScratchDir dir;
    dir.write("seq.txt", *c.input);
    RunResult r = runIn(dir, ZORPACK_BIN, args);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(dir.exists("seq.ZOR"));
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "Invalid values k = " + c.k + " and b = " + c.b + c.refusal);
      EXPECT_FALSE(dir.exists("seq.ZOR") || dir.exists("seq.LOG"));
    }
  }
}

// Only the part after the last slash is cut at its first dot. Cutting the whole path there would
// turn ./x.dna into .ZOR and sub.d/x.y into sub.ZOR, the two names that must not exist at the end.
TEST(PackCli, StemFromTheLastPathComponent) {
  const std::string seq = "acgtacgttgcaacgtaaccgtgatcgatcgatttacgacgt";
  struct StemCase {
    const char* input; // made in "d" (or below it), where the run starts
    const char* stem;  // the outputs' path from "d"
    const char* shown; // the compressed file's name as printed
  };
  for (const StemCase& c : {StemCase{"./x.dna", "x", "./x.ZOR"}, StemCase{"sub.d/x.y", "sub.d/x", "sub.d/x.ZOR"},
                            StemCase{"../d/x.fa.txt", "x", "../d/x.ZOR"}, StemCase{"sub.d/x", "sub.d/x", "sub.d/x.ZOR"}}) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    std::filesystem::create_directories(dir / "d" / "sub.d");
    dir.write(std::string("d/") + c.input, seq);
    dir.path /= "d";
    RunResult r = runIn(dir, ZORPACK_BIN, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string(" The compressed filename is ") + c.shown + "!\n"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists(std::string(c.stem) + ".ZOR"));
    EXPECT_TRUE(dir.exists(std::string(c.stem) + ".LOG"));
    EXPECT_FALSE(dir.exists(".ZOR"));
    EXPECT_FALSE(dir.exists("sub.ZOR"));
    dir.path = dir.path.parent_path();
  }
}

TEST(PackCli, OutputArrivesLineByLineThroughAPipe) {
  // With the log a FIFO that nobody reads yet, ZorPack blocks when it opens
  // the log, after its first report lines: they must have come through the
  // pipe by then, not wait in a buffer for the end of the run.
  ScratchDir dir;
  dir.write("seq.txt", "acgtacgttgcaacgtaaccgtgatcgatcgatttacgacgtacgtacgttgcaacgtaacc");
  // Opening a FIFO for writing waits until some process opens it for reading, which holds the run
  // at a known point. Without the FIFO the run would simply finish and prove nothing, hence the
  // ASSERT.
  ASSERT_EQ(::mkfifo((dir / "seq.LOG").c_str(), 0600), 0);
  const std::string command = "cd '" + dir.path.string() + "' && '" ZORPACK_BIN "' seq.txt -t 1 2>/dev/null";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Reads go straight to the descriptor: data that stdio had already taken into its own buffer
  // would be invisible to poll.
  const int fd = ::fileno(p);
  const std::string announced = " The compressed filename is seq.ZOR!\n";
  std::string out;
  char block[4096];
  while (out.find(announced) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    // Both a timeout after 20 seconds (0) and an error (-1) end the wait, so output that is held
    // back makes the check below fail.
    if (::poll(&ready, 1, 20000) <= 0) break;
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    out.append(block, static_cast<size_t>(n));
  }
  // Not an ASSERT: leaving the test here would keep the program blocked on a log that nobody
  // opens.
  EXPECT_NE(out.find(announced), std::string::npos) << out;
  std::string log = dir.read("seq.LOG"); // opening the FIFO lets the run go on
  // The pipe is drained to its end before pclose; closing it earlier could kill the program with
  // SIGPIPE while it still writes its report.
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) out.append(block, static_cast<size_t>(n));
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(out.find(" The compression ratio is "), std::string::npos) << out;
  EXPECT_EQ(log.size() % 80, 0u);
}

TEST(PackCli, HelpAndVersion) {
  ScratchDir dir;
  RunResult help = runIn(dir, ZORPACK_BIN, "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"original_file", "-c reference_file", "-o k b", "-t threads", "--effort N", "--quiet",
                             "--help", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(help.err, "");
  RunResult version = runIn(dir, ZORPACK_BIN, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ZorPack " ZOR_VERSION "\n");
  // Not the only argument: the first argument is the input file, as before.
  RunResult named = runIn(dir, ZORPACK_BIN, "--version -t 1");
  EXPECT_EQ(named.status, 255);
  EXPECT_EQ(named.out, "Can't open the file --version \n");
  EXPECT_FALSE(dir.exists("temp.temp"));
}

// Warnings and --quiet change nothing but the streams they write to.
TEST(PackCli, WarningsAndQuietLeaveTheFilesAsTheyWere) {
  ScratchDir dir;
  std::string seq;
  // Steps of 7 through 31 characters reach every one of them before repeating, as 7 and 31 have no
  // common factor. The 60 characters are then written twice, which gives a long repeat.
  for (int k = 0; k < 60; ++k) seq += "acgtttgacaggatcgatgcatgacgatcga"[(k * 7) % 31];
  dir.write("seq.txt", seq + seq);
  // The baseline for the runs in the table: k and b are 0, the value that x and 0y are read as
  // below, so those runs must produce these same bytes.
  RunResult plain = runIn(dir, ZORPACK_BIN, "seq.txt -o 0 0");
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  const std::string zor = dir.read("seq.ZOR"), log = dir.read("seq.LOG");

  // Of two -o options the first is used and the second is reported as ignored together with its
  // two numbers, whereas for -c the last one counts. The warnings have a fixed order: ignored
  // arguments as they stand on the command line, then k, then b.
  const struct {
    const char* args;
    bool quiet;
    const char* err;
  } runs[] = {
      {"seq.txt -9 -o x 0y --threads=2 -o 5 5 second.txt", false,
       "ZorPack: warning: the argument \"-9\" is ignored\n"
       "ZorPack: warning: the argument \"--threads=2\" is ignored\n"
       "ZorPack: warning: the argument \"-o\" is ignored\n"
       "ZorPack: warning: the argument \"5\" is ignored\n"
       "ZorPack: warning: the argument \"5\" is ignored\n"
       "ZorPack: warning: the argument \"second.txt\" is ignored\n"
       "ZorPack: warning: k \"x\" is not a number: it is read as 0\n"
       "ZorPack: warning: b \"0y\" is not a number: it is read as 0\n"},
      {"seq.txt --quiet -o 0 0 -t 2 --effort 0", true, ""},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args);
    // Without this, a run that wrote no compressed file would pass on the one left by the run
    // before.
    std::filesystem::remove(dir / "seq.ZOR");
    RunResult r = runIn(dir, ZORPACK_BIN, run.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, run.quiet ? "" : plain.out);
    EXPECT_EQ(r.err, run.err);
    EXPECT_EQ(dir.read("seq.ZOR"), zor);
    EXPECT_EQ(dir.read("seq.LOG"), log);
  }

  // A quiet failure: nothing on standard output, the message on standard error.
  RunResult failed = runIn(dir, ZORPACK_BIN, "seq.txt -c none.txt --quiet");
  EXPECT_EQ(failed.status, 255);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Can't open the file none.txt \n");
}

TEST(PackCli, RefusedRunsLeaveTheirInputsIntact) {
  for (const char* args : {"seq.LOG", "seq.ZOR", "temp.temp", "seq.txt -c temp.temp", "seq.txt -c seq.LOG"}) {
    ScratchDir dir;
    const std::string data = "acgtacgtacgtttgacaacgt";
    for (const char* name : {"seq.LOG", "seq.ZOR", "temp.temp"}) dir.write(name, data);
    dir.write("seq.txt", data);
    std::string a = args;
    // rfind with position 0 tests for a leading seq.txt, which marks the cases with a reference.
    // With -c temp.temp both seq.ZOR and seq.LOG are removed; with -c seq.LOG just seq.ZOR is,
    // since the log is then the reference under test.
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
  // The size check before this keeps the subtraction from wrapping below zero, which would make
  // substr throw.
  EXPECT_EQ(compressed.substr(compressed.size() - scratch.size()), scratch);
  EXPECT_NE(r.out.find(" The size of compressed file is " + std::to_string(compressed.size()) + " bytes.\n"),
            std::string::npos);
  EXPECT_EQ(dir.read("seq.LOG").size() % 80, 0u);
  // A length of 0 would satisfy the multiple-of-80 check, so the log must also hold something.
  EXPECT_FALSE(dir.read("seq.LOG").empty());
}

}  // namespace
