// ZorUnpack's command line: messages, statuses and the files each run leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "unpack_files.h"
#include "zor/version.h"

namespace {
using namespace unpack_files;

std::string asText(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Decodes to "xyzxyzxyzx": 3 literals and an overlapping copy of 7.
std::string plainFile() {
  Bits repeats;
  repeats.fib(4).put(3, 5).bits("0").put(0, 2);
  return asText(compressedFile(textHeader("xyz"), fixedLiterals("xyz", "xyz", 2), repeats.close()));
}

const std::string reference = "zzyyxxzyx";

// Against `reference`, decodes to "xyyxx": 1 literal and 4 from reference offset 2.
std::string conditionalFile() {
  Bits repeats;
  repeats.fib(2).put(0, 5).bits("1 0").put(2, 4);
  return asText(compressedFile(textHeader("xyz", false, true), fixedLiterals("x", "xyz", 2), repeats.close()));
}

// A header whose repeat stream would reach back into the header.
std::string damagedFile() {
  auto file = headerSection(textHeader("xyz"), 10);
  file.push_back(0x60);
  file.insert(file.end(), 3, 0);
  return asText(file);
}

using Files = std::vector<std::pair<std::string, std::string>>;

struct UnpackCase {
  const char* name;
  std::string args;
  Files files;                      // made before the run
  int status;
  std::string output;
  std::vector<std::string> present; // files that exist afterwards
  std::vector<std::string> absent;  // files that do not
  Files outputs = {};               // files written by the run, with their contents
  Files links = {};                 // symbolic links made before the run: name, target
  std::vector<std::string> dirs = {};
};

std::string refused(const std::string& written, const std::string& read) {
  return written + " is the same file as " + read + ": the run would overwrite a file it reads!\n";
}

TEST(UnpackCli, CommandLines) {
  const std::string plain = plainFile(), conditional = conditionalFile();
  const std::string usage = " Usage: ZorUnpack  compressed_file  [-c reference_file]\n";
  const std::string done = "\n The decoding filename is ";
  const std::vector<UnpackCase> cases = {
      {"no argument", "", {}, 255, usage, {}, {"temp.temp"}},
      {"missing compressed file", "x.ZOR", {}, 255, "can't open the file: x.ZOR \n", {}, {"temp.temp", "x.OUT"}},
      {"-c last", "x.ZOR -c", {{"x.ZOR", plain}}, 255, "Please input the reference file!\n", {"temp.temp"},
       {"x.OUT"}},
      {"missing reference", "x.ZOR -c ref", {{"x.ZOR", plain}}, 255, "Can't open the file ref \n", {"temp.temp"},
       {"x.OUT"}},
      {"reference for an unconditional file", "x.ZOR -c ref", {{"x.ZOR", plain}, {"ref", reference}}, 255,
       " The file is unconditioally compressed!\n Don't need to input any reference file!\n", {"temp.temp"},
       {"x.OUT"}},
      {"no reference for a conditional file", "x.ZOR", {{"x.ZOR", conditional}}, 255,
       " The file is conditioally compressed!\n Please input the exact reference file!\n", {"temp.temp"}, {"x.OUT"}},
      {"reference is the scratch file", "x.ZOR -c temp.temp", {{"x.ZOR", conditional}}, 255,
       refused("temp.temp", "temp.temp"), {}, {"temp.temp", "x.OUT"}},
      {"reference is the existing scratch file", "x.ZOR -c ./temp.temp",
       {{"x.ZOR", conditional}, {"temp.temp", reference}}, 255, refused("temp.temp", "./temp.temp"), {"temp.temp"},
       {"x.OUT"}},
      {"compressed file is its own output", "x.OUT", {{"x.OUT", plain}}, 255, refused("x.OUT", "x.OUT"), {"x.OUT"},
       {"temp.temp"}},
      {"output is a link to the compressed file", "x.ZOR", {{"x.ZOR", plain}}, 255, refused("x.OUT", "x.ZOR"),
       {"x.ZOR"}, {"temp.temp"}, {}, {{"x.OUT", "x.ZOR"}}},
      {"reference is the output", "x.ZOR -c x.OUT", {{"x.ZOR", conditional}, {"x.OUT", reference}}, 255,
       refused("x.OUT", "x.OUT"), {"x.OUT"}, {"temp.temp"}},
      {"compressed file is the scratch file", "temp.temp", {{"temp.temp", plain}}, 255,
       refused("temp.temp", "temp.temp"), {"temp.temp"}, {"temp.OUT"}},
      {"compressed file is a directory", "d.ZOR", {}, 255, "can't open the file: d.ZOR \n", {"d.ZOR"},
       {"temp.temp", "d.OUT"}, {}, {}, {"d.ZOR"}},
      {"reference is a directory", "x.ZOR -c d", {{"x.ZOR", conditional}}, 255, "Can't open the file d \n",
       {"temp.temp"}, {"x.OUT"}, {}, {}, {"d"}},
      {"damaged file", "x.ZOR", {{"x.ZOR", damagedFile()}}, 255,
       "The repeat stream length (10 bytes) exceeds the 4 bytes after the header!\n", {"temp.temp"}, {"x.OUT"}},
      {"output cannot be created", "x.ZOR", {{"x.ZOR", plain}}, 255, "Can't open the file x.OUT!", {"temp.temp"}, {},
       {}, {}, {"x.OUT"}},
      {"output cannot be written (a link to a full device, which stays)", "x.ZOR", {{"x.ZOR", plain}}, 255,
       "Can't write the file x.OUT!\n", {"temp.temp", "x.OUT"}, {}, {}, {{"x.OUT", "/dev/full"}}},
      {"name cut at its first dot", "a.b.ZOR", {{"a.b.ZOR", plain}}, 0, done + "a.OUT!\n", {}, {"temp.temp", "a.b.OUT"},
       {{"a.OUT", "xyzxyzxyzx"}}},
      {"name without a dot", "name", {{"name", plain}}, 0, done + "name.OUT!\n", {}, {"temp.temp"},
       {{"name.OUT", "xyzxyzxyzx"}}},
      {"dots in the directory part", "./data.d/x.ZOR", {{"data.d/x.ZOR", plain}}, 0, done + "./data.d/x.OUT!\n",
       {}, {"temp.temp", ".OUT"}, {{"data.d/x.OUT", "xyzxyzxyzx"}}, {}, {"data.d"}},
      {"first dot of the last component", "../d/x.y.ZOR", {{"x.y.ZOR", plain}}, 0, done + "../d/x.OUT!\n", {},
       {"temp.temp"}, {{"x.OUT", "xyzxyzxyzx"}}},
      {"last -c counts", "x.ZOR -c wrong -c ref", {{"x.ZOR", conditional}, {"ref", reference}, {"wrong", "yyyyyyyy"}},
       0, done + "x.OUT!\n", {}, {"temp.temp"}, {{"x.OUT", "xyyxx"}}},
      {"stale scratch file removed, old output replaced", "x.ZOR",
       {{"x.ZOR", plain}, {"temp.temp", "stale"}, {"x.OUT", "old"}}, 0, done + "x.OUT!\n", {}, {"temp.temp"},
       {{"x.OUT", "xyzxyzxyzx"}}},
  };
  for (const UnpackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Runs start in the subdirectory "d" (so that "../d/NAME" is NAME).
    std::filesystem::create_directory(dir / "d");
    dir.path /= "d";
    for (const std::string& d : c.dirs) std::filesystem::create_directory(dir / d);
    for (const auto& [name, contents] : c.files) dir.write(name, contents);
    for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
    RunResult r = runIn(dir, ZORUNPACK_BIN, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.output);
    for (const std::string& f : c.present) EXPECT_TRUE(dir.exists(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(dir.exists(f) || std::filesystem::is_symlink(dir / f)) << f;
    for (const auto& [name, contents] : c.outputs) EXPECT_EQ(dir.read(name), contents) << name;
    // Whatever the run did not write keeps its contents.
    for (const auto& [name, contents] : c.files) {
      bool written = false;
      for (const auto& o : c.outputs) written = written || o.first == name;
      if (!written && dir.exists(name)) {
        EXPECT_EQ(dir.read(name), contents) << name;
      }
    }
    dir.path = dir.path.parent_path();
  }
}

TEST(UnpackCli, HelpVersionQuietAndWarnings) {
  ScratchDir dir;
  dir.write("x.ZOR", plainFile());
  RunResult help = runIn(dir, ZORUNPACK_BIN, "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"compressed_file", "-c reference_file", "--quiet", "--help", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // Runs whose whole answer is known (a null err is not checked).
  const struct {
    const char* args;
    int status;
    const char* out;
    const char* err;
  } runs[] = {
      {"--version", 0, "ZorUnpack " ZOR_VERSION "\n", nullptr},
      // Only as the sole argument: otherwise "--help" is a file name, as before.
      {"--help x.ZOR", 255, "can't open the file: --help \n", nullptr},
      {"x.ZOR --quiet extra", 0, "", "ZorUnpack: warning: the argument \"extra\" is ignored\n"},
      // A quiet failure keeps standard output empty and says why on standard error.
      {"none.ZOR --quiet", 255, "", "can't open the file: none.ZOR \n"},
      // "-c" with its file is read, "--quiet" as the reference's name is a file.
      {"x.ZOR -c --quiet", 255, "Can't open the file --quiet \n", ""},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args);
    RunResult r = runIn(dir, ZORUNPACK_BIN, run.args);
    EXPECT_EQ(r.status, run.status);
    EXPECT_EQ(r.out, run.out);
    if (run.err) {
      EXPECT_EQ(r.err, run.err);
    }
  }
  EXPECT_EQ(dir.read("x.OUT"), "xyzxyzxyzx"); // written by the quiet run
}

TEST(UnpackCli, StandardInputIsNotConsumedWhenNotATerminal) {
  // The failure that waits for a key on a terminal leaves a file's lines to the next reader.
  ScratchDir dir;
  dir.write("list", "first line\nsecond\n");
  RunResult r = runIn(dir, "sh", "-c \"'" ZORUNPACK_BIN "' none.ZOR >/dev/null; cat\"", "list");
  EXPECT_EQ(r.out, "first line\nsecond\n");
}

}  // namespace
