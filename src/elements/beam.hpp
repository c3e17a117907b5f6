// The 3-D beam element: what it knows about itself once its bar is resolved, its stiffness and
// its recovery from end-node displacements. Its equivalent loads are in beam_loads.hpp and the
// field inside its span in bar_forces.hpp.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "elements/end_links.hpp"
#include "elements/stiffness.hpp"
#include "elements/types.hpp"
#include "model/geometry.hpp"
#include "model/record_decls.hpp"

namespace welv_elements {

// What a beam with released ends keeps of itself before the condensation (released_ends.hpp): a
// released end is a freedom of its own wherever the bar's operator holds more than its elastic
// stiffness, and follows that whole operator there.
struct ReleasedEnds {
  Mat12 k_unreleased;  // local, between the ends, before the releases
  // With a Winkler bed: the bed (local, acting on the bar's own deflection, its released ends'
  // rotations included) and the condensation of stiffness and bed together, which the static
  // equations, the loads and the recovery of the bar take.
  std::optional<Mat12> bed;
  std::optional<Condensation> with_bed;
};

struct Beam {
  // User-provided, so that resizing a list of records that hold a beam does not zero-fill it
  // first: k_local stays uninitialised until make_beam sets it (a deck's list runs to tens of
  // megabytes; zeroing it first would double the writes).
  Beam() {}

  double length = 0.0;
  Frame frame = Frame::Identity();  // rows x, y, z
  double e = 0.0;
  double g = 0.0;           // E / ((nu + 1) 2)
  double rho = 0.0;         // 0 when the material gives none
  double alpha_temp = 0.0;  // 0 when the material gives none
  // Section properties at mid-length.
  double sx = 0.0;
  std::optional<double> sy;
  std::optional<double> sz;
  double ix = 0.0;
  double iy = 0.0;
  double iz = 0.0;
  double ipol = 0.0;  // 0 when the section gives none
  // The bar's section law, in the model the element was made from: an element is only
  // meaningful next to that model, unchanged.
  const welv_model::SectionKind* section_kind = nullptr;
  std::vector<ReleaseOp> release_ops;  // elimination order; empty without releases
  // Set when release_ops is not empty, shared by the copies of the beam.
  std::shared_ptr<const ReleasedEnds> released;
  std::optional<EndOffsets> exc;       // when an end has a rigid offset
  Mat12 k_local;                       // local axes, after release condensation
};

// The condensation steps of the beam's static equations, which its loads and its recovery follow:
// of stiffness and bed together on a bedded bar with released ends, else of its stiffness.
[[nodiscard]] inline std::span<const ReleaseOp> static_release_ops(const Beam& beam) {
  if (beam.released && beam.released->with_bed) return beam.released->with_bed->ops;
  return beam.release_ops;
}

// Fills `beam` for the bar of a validated model whose nodes are at p1 and p2. The beam runs
// between the bar's ends (welv_model::bar_ends: the nodes carried by their rigid offsets), whose
// distance is above the model's tolerance, so the local frame exists.
void make_beam(const welv_model::Bar& bar, const welv_model::Vec3& p1, const welv_model::Vec3& p2,
               const welv_model::SectionKind& section, const welv_model::Material& material,
               Beam& beam);

// The element stiffness in global axes at the nodes: k_local turned to global axes, carried
// through the rigid end offsets, plus the Winkler foundation of the bar. A bed acts on the bar's
// own deflection: on a bar with released ends it is condensed with the stiffness
// (ReleasedEnds::with_bed), whose condensed matrix is then the element's. Written into `k` (not
// beam.k_local), which the callers hold in their per-bar records: a returned matrix would be
// copied there.
void beam_global_stiffness(const Beam& beam, const welv_model::Bar& bar, Mat12& k);

// The end forces (global axes, at the nodes) of the beam whose nodes, `chord` = p2 - p1 apart,
// move by u (their twelve displacements, global axes): k_global u, its beam part taken as the
// forces of k_local on the bar's deformation d (bar_deformation: the rigid motion, which the
// stiffness annihilates, taken out) carried to the nodes through the links, its foundation's
// from u itself. On a bar that moves almost rigidly (a fine mesh of a long member) k_global u
// sums large products that cancel; d is found from differences of nearby values, and the forces
// carry a rounding of eps against themselves, not against the motion. A bed on a bar with
// released ends: the condensed matrix of stiffness and bed times the ends' motion.
[[nodiscard]] Vec12 beam_forces_of_motion(const Beam& beam, const welv_model::Bar& bar,
                                          const welv_model::Vec3& chord, const Vec12& u);

// Consistent mass of the beam in global axes at its nodes: axial and torsional linear terms,
// Hermite transverse terms, linear rotary inertia of the bending rotations. Mid-length
// properties over the beam's own length, between its ends, where the mass is: it reaches the
// nodes through the rigid links of its offsets (T^T M T, end_links.hpp), which carry none
// themselves. A released end's rotation is the one the release leaves it (release_transform,
// as the elastic stiffness's condensation); a beam without density gives zero.
[[nodiscard]] Mat12 beam_mass(const Beam& beam);

// The consistent mass of the segment between the beam's ends in its local axes, before any
// release: what beam_mass turns to the nodes.
[[nodiscard]] Mat12 local_mass(const Beam& beam);

// End values of a beam from its 12 end-node displacements in global axes.
struct BeamEndValues {
  Vec12 local_disp;     // at the bar ends (after rigid offsets), local axes
  Vec12 local_forces;   // k_local times local_disp
  Vec12 global_forces;  // the same forces in global axes, at the nodes
};

// The ends move as the links carry the nodes (end_motions), and the forces reach the nodes
// through them (to_nodes).
[[nodiscard]] BeamEndValues beam_end_values(const Beam& beam, const Vec12& u12);

// The motion of the bar's own ends (local axes) from `local_disp` (BeamEndValues::local_disp),
// its released rotations restored as its static equations leave them (static_release_ops) under
// span loads whose fixed-end vector before the releases is `q` (0 without).
[[nodiscard]] Vec12 own_end_motion(const Beam& beam, const Vec12& local_disp, const Vec12& q);

// The end values of a bedded beam with released ends (ReleasedEnds::with_bed) under span loads
// whose fixed-end vector is `q` before the releases and `q_condensed` after: its released ends
// turn as stiffness, bed and loads leave them (d, own_end_motion). local_forces are
// K0 d - q + q_condensed: less q_condensed, as recovery subtracts it, the bar's own end forces
// K0 d - q remain, as on the same bar whose nodes turn free (at a released end a moment remains
// there, the bed's share). global_forces, which the node sums read, pass no moment through a
// release.
[[nodiscard]] BeamEndValues bedded_end_values(const Beam& beam, const Vec12& u12, const Vec12& q,
                                              const Vec12& q_condensed);

}  // namespace welv_elements
