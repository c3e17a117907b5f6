#include "assembly/kinematics.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/parallel.hpp"
#include "elements/foundation.hpp"
#include "elements/frame.hpp"
#include "elements/gauss.hpp"
#include "model/section_variation.hpp"

namespace welv_assembly {

using welv_elements::Mat12;

namespace {

// A bar's references resolved to list positions, with its length and local frame.
struct ResolvedBar {
  std::size_t n1_pos = 0;
  std::size_t n2_pos = 0;
  std::size_t section_pos = 0;
  std::size_t material_pos = 0;
  welv_elements::BarAxes axes;
};

AssemblyError bad_reference(std::string what) {
  return AssemblyError{AssemblyError::BadReference{std::move(what)}};
}

std::expected<ResolvedBar, AssemblyError> resolve_bar(const welv_model::Model& model,
                                                      const welv_model::Index& index,
                                                      const welv_model::Bar& bar) {
  const auto n1 = welv_model::lookup(index.nodes, bar.n1);
  if (!n1) return std::unexpected(bad_reference(fmt::format("bar {} node {}", bar.id, bar.n1)));
  const auto n2 = welv_model::lookup(index.nodes, bar.n2);
  if (!n2) return std::unexpected(bad_reference(fmt::format("bar {} node {}", bar.id, bar.n2)));
  const auto sec = welv_model::lookup(index.sections, bar.section);
  if (!sec) return std::unexpected(bad_reference(fmt::format("bar {} section", bar.id)));
  const auto mat = welv_model::lookup(index.materials, bar.material);
  if (!mat) return std::unexpected(bad_reference(fmt::format("bar {} material", bar.id)));
  const auto axes =
      welv_elements::local_frame(model.nodes[*n1].pos, model.nodes[*n2].pos, bar.beta);
  if (!axes) {
    return std::unexpected(
        bad_reference(fmt::format("bar {}: {}", bar.id, welv_elements::to_string(axes.error()))));
  }
  return ResolvedBar{*n1, *n2, *sec, *mat, *axes};
}

// Integrated end-rotation flexibilities of a varying section (force-based: exact for the
// section law up to the quadrature), turned into a stiffness.
Mat12 local_stiffness_varying(const welv_model::SectionKind& kind, double e, double g,
                              double length) {
  double fa = 0.0;
  double ft = 0.0;
  struct Plane {
    double f11 = 0.0, f12 = 0.0, f22 = 0.0;
  };
  Plane xy;
  Plane xz;
  auto add_plane = [&](Plane& pl, double xi, double w, double inertia,
                       const std::optional<double>& shear_area) {
    const double ei = e * inertia;
    pl.f11 += (1.0 - xi) * (1.0 - xi) * w / ei;
    pl.f22 += xi * xi * w / ei;
    pl.f12 += -(1.0 - xi) * xi * w / ei;
    if (shear_area) {
      const double h = w / (*shear_area * g) / (length * length);
      pl.f11 += h;
      pl.f22 += h;
      pl.f12 += h;
    }
  };
  for (std::size_t i = 0; i < welv_elements::kGauss8Nodes.size(); ++i) {
    const double xi = welv_elements::kGauss8Nodes[i];
    const double w = welv_elements::kGauss8Weights[i] * length;
    const welv_model::Props p = welv_model::props_at(kind, xi);
    fa += w / (e * p.sx);
    ft += w / (g * p.ix);
    add_plane(xy, xi, w, p.iz, p.sy);
    add_plane(xz, xi, w, p.iy, p.sz);
  }
  Mat12 k = Mat12::Zero();
  k(0, 0) = k(6, 6) = 1.0 / fa;
  k(0, 6) = k(6, 0) = -1.0 / fa;
  k(3, 3) = k(9, 9) = 1.0 / ft;
  k(3, 9) = k(9, 3) = -1.0 / ft;
  auto add_block = [&](const Plane& pl, welv_elements::PlaneDofs dofs, double s_over_l) {
    // A plane whose inertia is 0 (legal where the structure option does not use it) has an
    // infinite flexibility: it carries no bending, as for a constant section, instead of NaN.
    if (!std::isfinite(pl.f11) || !std::isfinite(pl.f22)) return;
    const double det = pl.f11 * pl.f22 - pl.f12 * pl.f12;
    welv_elements::add_bending_block_general(k, dofs, pl.f22 / det, -pl.f12 / det, pl.f11 / det,
                                             s_over_l);
  };
  add_block(xy, welv_elements::kPlaneXY, 1.0 / length);
  add_block(xz, welv_elements::kPlaneXZ, -1.0 / length);
  return k;
}

void build_one(const welv_model::Model& model, std::size_t bar_pos, const ResolvedBar& r,
               std::span<const NodeRotation> rotations, BarKinematics& kin) {
  const welv_model::Bar& bar = model.bars[bar_pos];
  const welv_model::Material& mat = model.materials[r.material_pos];
  const welv_model::SectionKind& kind = model.sections[r.section_pos].kind;

  kin.bar_pos = bar_pos;
  kin.n1_pos = r.n1_pos;
  kin.n2_pos = r.n2_pos;
  kin.length = r.axes.length;
  kin.frame = r.axes.frame;
  kin.e = mat.e;
  kin.g = mat.e / ((mat.nu + 1.0) * 2.0);
  kin.rho = mat.rho.value_or(0.0);
  kin.alpha_temp = mat.alpha_temp.value_or(0.0);
  const welv_model::Props mid = welv_model::props_at(kind, 0.5);
  kin.sx = mid.sx;
  kin.sy = mid.sy;
  kin.sz = mid.sz;
  kin.ix = mid.ix;
  kin.iy = mid.iy;
  kin.iz = mid.iz;
  kin.ipol = mid.ipol.value_or(0.0);
  kin.section_kind = &kind;

  std::array<int, 4> released{};
  std::size_t n_released = 0;
  if (bar.releases.ry_or) released[n_released++] = 4;
  if (bar.releases.rz_or) released[n_released++] = 5;
  if (bar.releases.ry_ex) released[n_released++] = 10;
  if (bar.releases.rz_ex) released[n_released++] = 11;
  if (n_released > 0) {
    welv_elements::Condensation c =
        welv_elements::condense_releases(local_stiffness(kind, kin.e, kin.g, kin.length),
                                         std::span<const int>(released.data(), n_released));
    kin.k_local = c.k;
    kin.release_ops = std::move(c.ops);
  } else {
    kin.k_local = local_stiffness(kind, kin.e, kin.g, kin.length);
  }

  // Built in place in the record, step by step.
  Mat12& k = kin.k_global;
  k = welv_elements::transform_to_global(kin.k_local, kin.frame);
  if (bar.ecc_or || bar.ecc_ex) {
    kin.exc = EndOffsets{bar.ecc_or, bar.ecc_ex};
    k = welv_elements::congruence12(k, kin.exc->transform());
  }
  // The foundation acts on the bar itself: not condensed by the releases (validation refuses
  // it together with offsets).
  if (!bar.soil_zones.empty()) {
    k += welv_elements::transform_to_global(
        welv_elements::foundation_stiffness_zones(bar.soil_zones, kin.length), kin.frame);
  } else if (bar.soil) {
    k += welv_elements::transform_to_global(
        welv_elements::foundation_stiffness_uniform(*bar.soil, kin.length), kin.frame);
  }
  if (rotations[kin.n1_pos] || rotations[kin.n2_pos]) {
    k = apply_nodal_rot(k, rotations, kin.n1_pos, kin.n2_pos);
  }
}

// Asks the kernel for the pages of a fresh allocation, in parallel. A new list of records runs
// to tens of megabytes and is faulted in page by page on first touch; left to the sequential
// construction of the records, that is most of the time of the whole step. No byte of the
// storage is written here: the pages are mapped, zeroed, by the kernel.
void map_pages_in_parallel(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t last = (address + bytes) / page * page;
  if (page == 0 || last <= first) return;
  constexpr std::uintptr_t kChunk = std::uintptr_t{1} << 20;
  welv_common::parallel_for_index((last - first + kChunk - 1) / kChunk, [&](std::size_t t) {
    const std::uintptr_t begin = first + t * kChunk;
    const std::uintptr_t end = std::min(last, begin + kChunk);
    // A refusal (an older kernel, no memory to spare now) leaves the pages to the first touch.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

Mat12 EndOffsets::transform() const { return welv_elements::exc_transform(origin, extremity); }

Mat12 local_stiffness(const welv_model::SectionKind& kind, double e, double g, double length) {
  if (const auto* c = std::get_if<welv_model::ConstantSection>(&kind)) {
    return welv_elements::local_stiffness_constant(c->props, e, g, length);
  }
  return local_stiffness_varying(kind, e, g, length);
}

std::expected<std::vector<BarKinematics>, AssemblyError> bar_kinematics(
    const welv_model::Model& model, const welv_model::Index& index,
    std::span<const NodeRotation> rotations) {
  const std::size_t n = model.bars.size();
  std::vector<BarKinematics> out;
  out.reserve(n);
  map_pages_in_parallel(out.data(), n * sizeof(BarKinematics));
  out.resize(n);
  // Each record is resolved and computed on its own, in place at its bar's position: the list
  // does not depend on the scheduling. A bar that cannot be resolved is only flagged here.
  std::vector<unsigned char> unresolved(n, 0);
  constexpr std::size_t kBarsPerTask = 64;
  welv_common::parallel_for_index(
      n,
      [&](std::size_t i) {
        const auto r = resolve_bar(model, index, model.bars[i]);
        if (!r) {
          unresolved[i] = 1;
          return;
        }
        build_one(model, i, *r, rotations, out[i]);
      },
      kBarsPerTask);
  const auto bad = std::ranges::find(unresolved, 1);
  if (bad != unresolved.end()) {
    const auto pos = static_cast<std::size_t>(bad - unresolved.begin());
    return std::unexpected(resolve_bar(model, index, model.bars[pos]).error());
  }
  return out;
}

}  // namespace welv_assembly
