/*
 * Prints the program name with the version set at build time and exits with success, whatever the
 * arguments.
 */
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("korvane-manager %s\n", KORVANE_VERSION);
  return 0;
}
