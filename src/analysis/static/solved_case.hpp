// One case solved on the one-case path of the static pipeline, kept so that its
// results can be recovered later.
#pragma once

#include <vector>

#include <Eigen/Core>

#include "assembly/loads.hpp"

namespace welv_analysis {

struct SolvedCase {
  welv_assembly::LoadVectors loads;
  Eigen::MatrixXd u_free;      // n_free x 1: the free solution
  std::vector<double> u_full;  // 6 per node, global axes, as in CaseResult
};

}  // namespace welv_analysis
