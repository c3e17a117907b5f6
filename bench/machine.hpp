// What the benchmarks say about the machine beside their figures: a figure taken while other
// work shares the machine says so.
#pragma once

#include <string>

namespace bench {

// The three load averages of /proc/loadavg ("1.20 0.85 0.60"), or "unknown".
[[nodiscard]] std::string load_average();

// Prints "# {when}: {cores} cores, /proc/loadavg {line}": the cores this process may use and the
// whole line of /proc/loadavg.
void print_load(const char* when);

}  // namespace bench
