// Measures one tree and prints its size in bytes, so that the measure can be timed as a process of
// its own beside `du -s`.
#include <cstdio>

#include "core/clean/measure.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvane_measure_once PATH\n");
    return 2;
  }
  const clean::TreeSize size = clean::measure_tree(argv[1]);
  std::printf("%llu\t%s\n", static_cast<unsigned long long>(size.bytes), argv[1]);
  return 0;
}
