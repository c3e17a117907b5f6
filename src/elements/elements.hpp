// All beam element kernels.
#pragma once

#include "elements/foundation.hpp"
#include "elements/frame.hpp"
#include "elements/gauss.hpp"
#include "elements/geometric.hpp"
#include "elements/stiffness.hpp"
#include "elements/types.hpp"
