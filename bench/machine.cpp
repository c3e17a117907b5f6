/*
 * Reports how busy the machine is from /proc/loadavg, as a string or as a printed line with the
 * core count, falling back to "unknown" when the file cannot be read.
 */
#include "machine.hpp"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

void print_load(const char* when) {
  char text[128] = "unknown";
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(text, sizeof text, f) == nullptr) std::snprintf(text, sizeof text, "unknown");
    std::fclose(f);
  }
  // Without a newline strcspn gives the text's length, so this just rewrites the terminator.
  text[std::strcspn(text, "\n")] = '\0';
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed affinity call is printed as 0 cores.
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  std::printf("# %s: %d cores, /proc/loadavg %s\n", when, cores, text);
  std::fflush(stdout);
}

}  // namespace bench
