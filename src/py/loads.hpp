// Load records from Python arguments, shared by every class that collects
// loads (LoadCase, PhaseLoads, and the stages of staged construction), so that
// identical arguments give identical records whichever class receives them.
//
// One builder `mk_<method>` per load kind takes the converted arguments in
// parameter order and returns the record; one parameter list `<method>_params`
// per kind declares those arguments once (names, defaults, signature line).
// Nothing is validated here: ids, abscissae and values are judged when an
// analysis validates the model or applies the loads.
#pragma once

#include <array>
#include <limits>
#include <optional>

#include "model/loads.hpp"
#include "py/binding.hpp"

namespace welv {

using welv_model::Id;
using Strain4 = std::array<double, 4>;  // eps_x, kappa_x, kappa_y, kappa_z (or a jump)

// The frame of a span load: projected wins over local; both false is global.
welv_model::LoadFrame load_frame(bool local, bool projected);

welv_model::Load mk_nodal_force(Id node, double fx, double fy, double fz, double mx, double my,
                                double mz);
welv_model::Load mk_bar_uniform(Id bar, double wx, double wy, double wz, bool local,
                                bool projected);
welv_model::Load mk_bar_linear(Id bar, double wx1, double wy1, double wz1, double wx2, double wy2,
                               double wz2, bool local, bool projected);
welv_model::Load mk_bar_parabolic(Id bar, double wx0, double wy0, double wz0, double wxm,
                                  double wym, double wzm, double wx1, double wy1, double wz1,
                                  bool local, bool projected);
welv_model::Load mk_bar_concentrated(Id bar, double at, double fx, double fy, double fz,
                                     bool local, bool projected);
welv_model::Load mk_thermal(Id bar, double dt, double gy, double gz);
welv_model::Load mk_self_weight(double gx, double gy, double gz);
welv_model::Load mk_support_disp(Id node, std::optional<double> dx, std::optional<double> dy,
                                 std::optional<double> dz, std::optional<double> rx,
                                 std::optional<double> ry, std::optional<double> rz);
welv_model::Load mk_imposed_strain(Id bar, double eps_x, double kappa_x, double kappa_y,
                                   double kappa_z);
welv_model::Load mk_imposed_strain_linear(Id bar, double x1, double x2, const Strain4& e1,
                                          const Strain4& e2);
welv_model::Load mk_imposed_strain_parabolic(Id bar, const Strain4& e0, const Strain4& emid,
                                             const Strain4& e1);
welv_model::Load mk_dislocation(Id bar, double at, const Strain4& jump);
welv_model::Load mk_shear_dislocation(Id bar, double at, double vy, double vz);

// A method body that builds the record with `Mk` from the converted arguments
// and hands it to `sink(object, record)`.
template <auto Mk, auto Sink, class Self>
constexpr auto load_body = [](Self& self, auto... a) -> void {
  Sink(self, Mk(std::move(a)...));
};

namespace load_params {

using bind::arg;
using bind::opt;
using bind::param_list;

inline constexpr auto nodal_force =
    param_list(arg<Id>("node"), arg<double>("fx", 0.0), arg<double>("fy", 0.0),
               arg<double>("fz", 0.0), arg<double>("mx", 0.0), arg<double>("my", 0.0),
               arg<double>("mz", 0.0));
inline constexpr auto bar_uniform =
    param_list(arg<Id>("bar"), arg<double>("wx", 0.0), arg<double>("wy", 0.0),
               arg<double>("wz", 0.0), arg<bool>("local", false), arg<bool>("projected", false));
inline constexpr auto bar_linear =
    param_list(arg<Id>("bar"), arg<double>("wx1", 0.0), arg<double>("wy1", 0.0),
               arg<double>("wz1", 0.0), arg<double>("wx2", 0.0), arg<double>("wy2", 0.0),
               arg<double>("wz2", 0.0), arg<bool>("local", false), arg<bool>("projected", false));
inline constexpr auto bar_parabolic = param_list(
    arg<Id>("bar"), arg<double>("wx0", 0.0), arg<double>("wy0", 0.0), arg<double>("wz0", 0.0),
    arg<double>("wxm", 0.0), arg<double>("wym", 0.0), arg<double>("wzm", 0.0),
    arg<double>("wx1", 0.0), arg<double>("wy1", 0.0), arg<double>("wz1", 0.0),
    arg<bool>("local", false), arg<bool>("projected", false));
inline constexpr auto bar_concentrated =
    param_list(arg<Id>("bar"), arg<double>("at"), arg<double>("fx", 0.0), arg<double>("fy", 0.0),
               arg<double>("fz", 0.0), arg<bool>("local", false), arg<bool>("projected", false));
inline constexpr auto thermal = param_list(arg<Id>("bar"), arg<double>("dt", 0.0),
                                           arg<double>("gy", 0.0), arg<double>("gz", 0.0));
inline constexpr auto self_weight = param_list(arg<double>("gx", 0.0), arg<double>("gy", 0.0),
                                               arg<double>("gz", -9.81));
inline constexpr auto support_disp =
    param_list(arg<Id>("node"), opt<double>("dx"), opt<double>("dy"), opt<double>("dz"),
               opt<double>("rx"), opt<double>("ry"), opt<double>("rz"));
inline constexpr auto imposed_strain =
    param_list(arg<Id>("bar"), arg<double>("eps_x", 0.0), arg<double>("kappa_x", 0.0),
               arg<double>("kappa_y", 0.0), arg<double>("kappa_z", 0.0));
inline constexpr auto imposed_strain_linear =
    param_list(arg<Id>("bar"), arg<double>("x1"), arg<double>("x2"), arg<Strain4>("e1"),
               arg<Strain4>("e2"));
inline constexpr auto imposed_strain_parabolic = param_list(
    arg<Id>("bar"), arg<Strain4>("e0"), arg<Strain4>("emid"), arg<Strain4>("e1"));
inline constexpr auto dislocation =
    param_list(arg<Id>("bar"), arg<double>("at"), arg<Strain4>("jump"));
inline constexpr auto shear_dislocation = param_list(
    arg<Id>("bar"), arg<double>("at"), arg<double>("vy", 0.0), arg<double>("vz", 0.0));

}  // namespace load_params

}  // namespace welv
