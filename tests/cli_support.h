// Running the built programs in a scratch directory, for command-line tests.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct RunResult {
  int status = -1;
  std::string out; // standard output
  std::string err; // standard error
};

// A fresh, empty directory that is removed again at the end of the test.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    char name[] = "/tmp/zor-test-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  void write(const std::string& name, const std::string& contents) const {
    std::ofstream(path / name, std::ios::binary) << contents;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path / name); }
};

// Runs `program args` in `dir` with standard input from `input` (a shell
// redirection target, /dev/null by default).
inline RunResult runIn(const ScratchDir& dir, const std::string& program, const std::string& args,
                       const std::string& input = "/dev/null") {
  char errName[] = "/tmp/zor-test-err-XXXXXX";
  const int errFile = ::mkstemp(errName);
  if (errFile < 0) return {};
  ::close(errFile);
  std::string command = "cd '" + dir.path.string() + "' && '" + program + "' " + args + " < " + input + " 2>'" +
                        errName + "'";
  RunResult r;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p) {
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, p)) > 0) r.out.append(block, n);
    int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::ifstream err(errName, std::ios::binary);
  std::stringstream s;
  s << err.rdbuf();
  r.err = s.str();
  std::filesystem::remove(errName);
  return r;
}
