// Moving-load patterns and wheel sets as Python values: a pattern is the tuple (axles, segments),
// axles a list of (offset, load) tuples and segments a list of (start, length, total) tuples; a
// wheel set is a list of (dx, dy, load) tuples.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <tuple>
#include <utility>
#include <vector>

#include "analysis/traffic/fascicule61.hpp"
#include "py/convert.hpp"

namespace welv {

using WheelSet = std::vector<std::tuple<double, double, double>>;

}  // namespace welv

namespace welv::bind {

template <>
struct Conv<welv_analysis::traffic::ConvoyPattern> {
  static PyObject* to(const welv_analysis::traffic::ConvoyPattern& p) {
    std::vector<std::tuple<double, double>> axles;
    axles.reserve(p.axles.size());
    for (const welv_analysis::Axle& a : p.axles) axles.emplace_back(a.offset, a.load);
    std::vector<std::tuple<double, double, double>> segments;
    segments.reserve(p.segments.size());
    for (const auto& s : p.segments) segments.emplace_back(s.start, s.length, s.total);
    return Conv<std::tuple<decltype(axles), decltype(segments)>>::to(
        std::tuple{std::move(axles), std::move(segments)});
  }
};

}  // namespace welv::bind
