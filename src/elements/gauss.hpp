// The 8-point Gauss-Legendre rule mapped to [0, 1] (weights sum to 1): exact for polynomials
// up to degree 15, used for foundation zones and variable-section integrals.
#pragma once

#include <array>

namespace welv_elements {

inline constexpr std::array<double, 8> kGauss8Nodes{
    0.019855071751231884, 0.10166676129318664, 0.2372337950418355, 0.4082826787521751,
    0.591717321247825,    0.7627662049581645,  0.8983332387068134, 0.9801449282487681};

inline constexpr std::array<double, 8> kGauss8Weights{
    0.05061426814518813, 0.11119051722668724, 0.15685332293894363, 0.181341891689181,
    0.181341891689181,   0.15685332293894363, 0.11119051722668724, 0.05061426814518813};

}  // namespace welv_elements
