// Imports one archive, so that the import's peak memory can be measured in a process of its own.
#include <cstdio>

#include "core/repos/zip_import/import.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane_import_once ARCHIVE DESTINATION\n");
    return 2;
  }
  auto imported = git_import::import_zip(argv[1], argv[2]);
  if (!imported) {
    std::fprintf(stderr, "%s\n", errors::debug_core_error(imported.error()).c_str());
    return 1;
  }
  return 0;
}
