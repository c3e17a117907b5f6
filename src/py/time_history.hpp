// The Model methods of time-domain dynamics: Newmark/HHT integration, the force-history
// builders, the bar-force history and the HSLM resonance sweep (time_history.cpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>

namespace welv {

std::span<const PyMethodDef> model_time_history_methods();

}  // namespace welv
