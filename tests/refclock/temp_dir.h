#ifndef SIGCLK_TESTS_REFCLOCK_TEMP_DIR_H
#define SIGCLK_TESTS_REFCLOCK_TEMP_DIR_H

// A private temporary folder for a test's files, removed with them; and a file read whole.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace refclocktest {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/sigclk-refclock-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace refclocktest

#endif
