// What the benchmarks say about the machine beside their figures: a figure taken while other
// work shares the machine says so; and the wall time of one piece of work.
#pragma once

#include <chrono>
#include <string>

namespace bench {

// The three load averages of /proc/loadavg ("1.20 0.85 0.60"), or "unknown".
[[nodiscard]] std::string load_average();

// Prints "# {when}: {cores} cores, /proc/loadavg {line}": the cores this process may use and the
// whole line of /proc/loadavg.
void print_load(const char* when);

// Seconds of wall time that f() takes.
template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
