// PhaseLoads: a load list that only grows. Its methods take the same arguments
// and build the same records as the LoadCase methods of the same names.
#include <utility>

#include "py/binding.hpp"
#include "py/loads.hpp"
#include "py/phase_loads.hpp"

namespace welv {

namespace {

using namespace welv::bind;

// Every record the methods below build ends up here. It is appended with no merging or duplicate
// check, so adding the same load twice leaves two records.
void append_to_list(PyPhaseLoads& p, welv_model::Load load) { p.loads.push_back(std::move(load)); }

// Ties one mk_ function to the shared append step, so the four methods differ only in the record
// they build.
template <auto Mk>
constexpr auto onto_list = load_body<Mk, &append_to_list, PyPhaseLoads>;

constexpr auto phase_loads_new = constructor<PyPhaseLoads>(
    "A load list for ONE `charg` increment (the staged counterpart of a `Stage`'s loads):\n"
    "every load added here is applied SIMULTANEOUSLY as a single increment, which matters for the\n"
    "K = 1 elastic redistribution onto live tendons.",
    [] { return PyPhaseLoads{}; });

// The mk_ function and the load_params entry must name the same kind of load, here and in the
// methods below.
constexpr auto nodal_force =
    method<PyPhaseLoads>("nodal_force", Access::Exclusive, "Nodal force/moment (global frame).",
                         onto_list<&mk_nodal_force>, load_params::nodal_force);

constexpr auto bar_uniform =
    method<PyPhaseLoads>("bar_uniform", Access::Exclusive, "Uniformly distributed bar load.",
                         onto_list<&mk_bar_uniform>, load_params::bar_uniform);

constexpr auto self_weight = method<PyPhaseLoads>(
    "self_weight", Access::Exclusive,
    "Self-weight of the active bars (needs `rho` on the materials).", onto_list<&mk_self_weight>,
    load_params::self_weight);

constexpr auto bar_concentrated = method<PyPhaseLoads>(
    "bar_concentrated", Access::Exclusive,
    "Concentrated force at relative abscissa `at` on a bar.", onto_list<&mk_bar_concentrated>,
    load_params::bar_concentrated);

}  // namespace

}  // namespace welv

namespace welv::bind {

template <>
PyTypeObject* type_object<welv::PyPhaseLoads>() {
  // Static because Python's method objects keep pointing at these entries after the type is made.
  // The null entry ends the table, so a new method must be listed before it.
  static PyMethodDef methods[] = {
      method_def<welv::nodal_force>(),
      method_def<welv::bar_uniform>(),
      method_def<welv::self_weight>(),
      method_def<welv::bar_concentrated>(),
      {nullptr, nullptr, 0, nullptr},
  };
  // Filled on the first call and reused afterwards, so the class keeps a single type object.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_class<welv::PyPhaseLoads>(doc_of<welv::phase_loads_new>(),
                                          new_slot<welv::phase_loads_new>(), methods);
  }
  return type;
}

}  // namespace welv::bind
