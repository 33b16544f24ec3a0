#ifndef SIGCLK_TESTS_REFCLOCK_RECORDINGS_H
#define SIGCLK_TESTS_REFCLOCK_RECORDINGS_H

// The recordings of real air kept beside the source tree: their pairs of numbers, and how a real
// WWVB module's reduced carrier reads by its length alone.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/stations.h"

namespace refclocktest {

inline bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The lines of a gzip recording, START END or SECOND UTC; comments are skipped.
inline bool readPairs(const std::string& path, std::vector<std::pair<double, double>>* pairs) {
  FILE* in = popen(("gzip -dc '" + path + "'").c_str(), "r");
  if (in == nullptr) return false;
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    double a, b;
    if (line[0] != '#' && std::sscanf(line, "%lf %lf", &a, &b) == 2) pairs->push_back({a, b});
  }
  return pclose(in) == 0;
}

// A real WWVB module's reduced carrier: a 0, a 1 or a marker (stations::kMarker) by its length,
// or -1 for none of them.
inline int wwvbSymbolOfLength(double length) {
  if (length >= 0.14 && length <= 0.28) return 0;
  if (length >= 0.42 && length <= 0.58) return 1;
  if (length >= 0.70 && length <= 0.88) return stations::kMarker;
  return -1;
}

}  // namespace refclocktest

#endif
