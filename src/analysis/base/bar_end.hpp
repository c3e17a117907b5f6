// The end of a bar, as staged construction and the result listings name it.
#pragma once

#include <cstdint>
#include <string_view>

namespace welv_analysis {

enum class BarEnd : std::uint8_t { Origin = 0, Extremity = 1 };

// "Origin" or "Extremity".
std::string_view bar_end_name(BarEnd end);

}  // namespace welv_analysis
