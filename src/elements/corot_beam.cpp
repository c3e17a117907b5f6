#include "elements/corot_beam.hpp"

#include <cmath>

#include <Eigen/Geometry>

namespace welv_elements::corot {

namespace {

using Mat3x12 = Eigen::Matrix<double, 3, 12>;
using Row12 = Eigen::Matrix<double, 1, 12>;
using Mat7x12 = Eigen::Matrix<double, 7, 12>;

// The twelve spatial variables a = (du_i, dw_i, du_j, dw_j): translations and spatial spins
// (T -> exp([dw]x) T) of the two nodes; each block's first column.
constexpr int kUi = 0;
constexpr int kWi = 3;
constexpr int kUj = 6;
constexpr int kWj = 9;

// Axial vector of the skew part of m: for a rotation by phi about the unit axis n it is
// sin(phi) n.
Vec3 axial_of_skew(const Mat3& m) {
  return 0.5 * Vec3(m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1));
}

std::unexpected<CorotInvalid> refuse(CorotInvalid::Kind kind, double value) {
  return std::unexpected(CorotInvalid{kind, value});
}

// Lambda(Rb) = (tr(Rb) I - Rb) / 2: for dRb = [w]x Rb, d axial(skew(Rb)) = Lambda(Rb) w.
Mat3 lambda_of(const Mat3& rb) { return 0.5 * (rb.trace() * Mat3::Identity() - rb); }

}  // namespace

Mat7 natural_stiffness(const Mat12& k_local) {
  Mat7 k;
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) k(r, c) = k_local(kNaturalDofs[r], kNaturalDofs[c]);
  }
  return k;
}

CorotElement make_corot_element(const Mat12& k_local, std::size_t node_i, std::size_t node_j,
                                std::int64_t bar_id, const Vec3& x_i, const Vec3& x_j, double l0,
                                const Mat3& r0) {
  CorotElement e;
  e.k_local = k_local;
  e.node_i = node_i;
  e.node_j = node_j;
  e.bar_id = bar_id;
  e.x_i = x_i;
  e.x_j = x_j;
  e.l0 = l0;
  e.r0 = r0;
  e.k_nat = natural_stiffness(k_local);
  return e;
}

std::expected<ElementEval, CorotInvalid> eval(const CorotElement& el, const Vec12& u_e) {
  using Kind = CorotInvalid::Kind;
  const Mat3 eye = Mat3::Identity();
  const Vec3 u_i = u_e.segment<3>(kUi);
  const Vec3 th_i = u_e.segment<3>(kWi);
  const Vec3 u_j = u_e.segment<3>(kUj);
  const Vec3 th_j = u_e.segment<3>(kWj);

  // Chart guard, node i before node j.
  const double ang_i = th_i.norm();
  if (ang_i >= kChartLimit) return refuse(Kind::NodalRotationAtChartLimit, ang_i);
  const double ang_j = th_j.norm();
  if (ang_j >= kChartLimit) return refuse(Kind::NodalRotationAtChartLimit, ang_j);

  // Deformed chord: its length ln and direction e1. The initial chord d0 and the displacement
  // difference are added, not the two deformed positions subtracted: rounding the positions
  // would blur a small displacement to the spacing of doubles near the coordinates, and the
  // axial stiffness turns that blur into force.
  const Vec3 d0 = el.x_j - el.x_i;
  const Vec3 du = u_j - u_i;
  const Vec3 d = d0 + du;
  const double ln = d.norm();
  if (kChordCollapse * el.l0 > ln) return refuse(Kind::ChordCollapsed, ln / el.l0);
  const Vec3 e1 = d / ln;

  // Node triads T_a = R(theta_a) r0^T: their columns are the bar's local axes carried by node a.
  // The corotated frame takes its roll from the mean p of the two carried y axes.
  const RotCoeffs co_i = rot_coeffs(ang_i);
  const RotCoeffs co_j = rot_coeffs(ang_j);
  const Mat3 t_i = rotation_matrix(th_i, co_i) * el.r0.transpose();
  const Mat3 t_j = rotation_matrix(th_j, co_j) * el.r0.transpose();
  const Mat3 jac_i = left_jacobian(th_i, co_i);
  const Mat3 jac_j = left_jacobian(th_j, co_j);
  const Vec3 q_i = t_i.col(1);
  const Vec3 q_j = t_j.col(1);
  const Vec3 p = 0.5 * (q_i + q_j);

  // Corotated frame R_r = [e1 e2 e3]: e3 normal to the chord and p, e2 = e3 x e1 in their plane.
  const Vec3 c = e1.cross(p);
  const double c_norm = c.norm();
  if (c_norm < kAuxiliaryParallel) return refuse(Kind::AuxiliaryParallel, c_norm);
  const Vec3 e3 = c / c_norm;
  const Vec3 e2 = e3.cross(e1);
  Mat3 r_r;
  r_r.col(0) = e1;
  r_r.col(1) = e2;
  r_r.col(2) = e3;

  // Local rotations: the node triads seen from the corotated frame, Rb_a = R_r^T T_a, and their
  // axial vectors s_a = sin(phi_a) n_a.
  const Mat3 rb_i = r_r.transpose() * t_i;
  const Mat3 rb_j = r_r.transpose() * t_j;
  const Vec3 s_i = axial_of_skew(rb_i);
  const Vec3 s_j = axial_of_skew(rb_j);
  const double s_max = std::fmax(s_i.norm(), s_j.norm());  // a NaN norm yields to the other
  if (s_max > kLocalRotationGuard) return refuse(Kind::LocalRotationTooLarge, s_max);

  // Natural deformations and forces: f_n = (N, m_i, m_j), the moments in the corotated frame.
  // The elongation ln - |d0| is written (|d0 + du|^2 - |d0|^2) / (ln + |d0|) =
  // du.(2 d0 + du) / (ln + l0), free of the cancellation of two nearly equal lengths (l0 is the
  // length of d0); it is exactly zero at du = 0.
  const double elongation = du.dot(2.0 * d0 + du) / (ln + el.l0);
  Vec7 d_n;
  d_n << elongation, s_i, s_j;
  const Vec7 f_n = el.k_nat * d_n;
  const double n_ax = f_n(0);
  const Vec3 m_i = f_n.segment<3>(1);
  const Vec3 m_j = f_n.segment<3>(4);

  // --- First variation of d_n under the spatial variables a: d d_n = B_s a. ---
  //
  // Chord: d ln = e1 . (du_j - du_i), d e1 = A (du_j - du_i) with A = (I - e1 e1^T) / ln.
  Row12 b0 = Row12::Zero();
  b0.segment<3>(kUi) = -e1.transpose();
  b0.segment<3>(kUj) = e1.transpose();
  const Mat3 a_mat = (eye - e1 * e1.transpose()) / ln;

  // Spin of the corotated frame, d R_r = [w_r]x R_r with w_r = w1 e1 + w2 e2 + w3 e3. Since
  // d e1 = w_r x e1 = -w2 e3 + w3 e2: w2 = -e3 . d e1 and w3 = e2 . d e1, and as e1 is
  // orthogonal to e2 and e3 only (du_j - du_i)/ln counts. The roll w1 keeps e3 . p = 0:
  // d e3 . p + e3 . d p = 0 with d e3 = w_r x e3 = w2 e1 - w1 e2 and p = p1 e1 + p2 e2 gives
  //   w1 = (e3 . d p + p1 w2) / p2,   d p = (dw_i x q_i + dw_j x q_j) / 2,
  // where e3 . (dw x q) = (q x e3) . dw. Each w_k = g_k a with g_k a row of twelve.
  const double p1 = e1.dot(p);
  const double p2 = e2.dot(p);  // = |e1 x p|
  const Vec3 qe_i = q_i.cross(e3);
  const Vec3 qe_j = q_j.cross(e3);
  Row12 g2 = Row12::Zero();
  g2.segment<3>(kUi) = e3.transpose() / ln;
  g2.segment<3>(kUj) = -e3.transpose() / ln;
  Row12 g3 = Row12::Zero();
  g3.segment<3>(kUi) = -e2.transpose() / ln;
  g3.segment<3>(kUj) = e2.transpose() / ln;
  Row12 g1 = (p1 / p2) * g2;
  g1.segment<3>(kWi) += qe_i.transpose() / (2.0 * p2);
  g1.segment<3>(kWj) += qe_j.transpose() / (2.0 * p2);
  const Mat3x12 spin = e1 * g1 + e2 * g2 + e3 * g3;  // w_r = spin a

  // Local rotations: d T_a = [dw_a]x T_a and d R_r^T = -R_r^T [w_r]x give
  // d Rb_a = [v_a]x Rb_a with v_a = R_r^T (dw_a - w_r), and the axial vector moves by
  // d s_a = Lambda(Rb_a) v_a. W_a = d(dw_a - w_r)/da.
  Mat3x12 w_i = -spin;
  w_i.block<3, 3>(0, kWi) += eye;
  Mat3x12 w_j = -spin;
  w_j.block<3, 3>(0, kWj) += eye;
  const Mat3 lam_i = lambda_of(rb_i);
  const Mat3 lam_j = lambda_of(rb_j);

  Mat7x12 b_s;
  b_s.row(0) = b0;
  b_s.block<3, 12>(1, 0) = lam_i * r_r.transpose() * w_i;
  b_s.block<3, 12>(4, 0) = lam_j * r_r.transpose() * w_j;

  // Internal forces conjugate to a: f_s = B_s^T f_n. With h_a = R_r Lambda(Rb_a)^T m_a (global)
  // and h = h_i + h_j this is f_s = N b0^T + W_i^T h_i + W_j^T h_j, W_a^T h_a = E_a^T h_a -
  // spin^T h_a (E_a picks dw_a).
  const Vec12 f_s = b_s.transpose() * f_n;

  // In the additive rotation-vector variables dw_a = J_a dtheta_a, so u_e -> a is
  // P = blockdiag(I, J_i, I, J_j) and f_global = P^T f_s: the gradient of the energy.
  ElementEval out;
  out.f_global = f_s;
  out.f_global.segment<3>(kWi) = jac_i.transpose() * f_s.segment<3>(kWi);
  out.f_global.segment<3>(kWj) = jac_j.transpose() * f_s.segment<3>(kWj);

  // --- K_s = d f_s / da. ---
  // Material part: f_n varies by k_nat B_s a.
  Mat12 k_s = b_s.transpose() * el.k_nat * b_s;

  // Geometric part, the variation of B_s^T at fixed f_n, term by term.
  // (1) N d b0^T: the chord direction turns by A (du_j - du_i).
  const Mat3 na = n_ax * a_mat;
  k_s.block<3, 3>(kUi, kUi) += na;
  k_s.block<3, 3>(kUi, kUj) -= na;
  k_s.block<3, 3>(kUj, kUi) -= na;
  k_s.block<3, 3>(kUj, kUj) += na;

  // (2) d h_a at fixed m_a, through W_a^T. h_a = R_r mu_a, mu_a = Lambda_a^T m_a:
  //   d R_r mu_a = w_r x h_a = -[h_a]x spin a;
  //   d Lambda^T m with d Rb = [v]x Rb: tr([v]x Rb) = -2 s.v and d Rb^T = -Rb^T [v]x, so
  //   d Lambda^T m = (tr(d Rb) m - d Rb^T m)/2 = -(s.v) m + Rb^T (v x m)/2 = Q v with
  //   Q = -(m s^T + Rb^T [m]x / 2), v = R_r^T W_a a.
  const Vec3 h_i = r_r * (lam_i.transpose() * m_i);
  const Vec3 h_j = r_r * (lam_j.transpose() * m_j);
  const Vec3 h = h_i + h_j;
  const Mat3 q_mat_i = -(m_i * s_i.transpose() + 0.5 * rb_i.transpose() * skew(m_i));
  const Mat3 q_mat_j = -(m_j * s_j.transpose() + 0.5 * rb_j.transpose() * skew(m_j));
  k_s += w_i.transpose() * (-skew(h_i) * spin + r_r * q_mat_i * r_r.transpose() * w_i);
  k_s += w_j.transpose() * (-skew(h_j) * spin + r_r * q_mat_j * r_r.transpose() * w_j);

  // (3) -d(spin^T) h at fixed h, spin^T h = sum_k g_k^T eta_k with eta_k = e_k . h.
  // (3a) the frame vectors: d e_k . h = (w_r x e_k) . h = w_r . (e_k x h), summing to
  //   sum_k g_k^T (e_k x h)^T w_r = spin^T [h]x spin a.
  k_s -= spin.transpose() * skew(h) * spin;

  // (3b) the rows g_k at fixed eta_k. Jacobians (3 x 12, or 1 x 12) of what they are made of:
  //   d ln = b0 a, d e2 = -[e2]x spin a, d e3 = -[e3]x spin a, d q_a = -[q_a]x dw_a,
  //   d p1 = p . d e1 + e1 . d p, d p2 = p . d e2 + e2 . d p.
  const double eta1 = e1.dot(h);
  const double eta2 = e2.dot(h);
  const double eta3 = e3.dot(h);
  const Mat3x12 de2 = -skew(e2) * spin;
  const Mat3x12 de3 = -skew(e3) * spin;
  Mat3x12 dq_i = Mat3x12::Zero();
  dq_i.block<3, 3>(0, kWi) = -skew(q_i);
  Mat3x12 dq_j = Mat3x12::Zero();
  dq_j.block<3, 3>(0, kWj) = -skew(q_j);
  const Mat3x12 dp = 0.5 * (dq_i + dq_j);
  Mat3x12 de1 = Mat3x12::Zero();
  de1.block<3, 3>(0, kUi) = -a_mat;
  de1.block<3, 3>(0, kUj) = a_mat;
  const Row12 dp1 = p.transpose() * de1 + e1.transpose() * dp;
  const Row12 dp2 = p.transpose() * de2 + e2.transpose() * dp;

  //   g2 = S^T e3 / ln and g3 = -S^T e2 / ln with S^T x = (x, 0, -x, 0), so
  //   d(e3/ln) = de3/ln - e3 b0/ln^2, likewise for e2;
  //   g1 = (p1/p2) g2 + (E_i^T qe_i + E_j^T qe_j) / (2 p2), qe_a = q_a x e3, with
  //   d qe_a = -[e3]x d q_a + [q_a]x d e3.
  const Mat3x12 d_e3_ln = de3 / ln - e3 * b0 / (ln * ln);
  const Mat3x12 d_e2_ln = de2 / ln - e2 * b0 / (ln * ln);
  const Mat3x12 u_rows = (eta2 + eta1 * p1 / p2) * d_e3_ln - eta3 * d_e2_ln;
  k_s.block<3, 12>(kUi, 0) -= u_rows;
  k_s.block<3, 12>(kUj, 0) += u_rows;
  const Mat3x12 dqe_i = (-skew(e3) * dq_i + skew(q_i) * de3) / (2.0 * p2) -
                        qe_i * dp2 / (2.0 * p2 * p2);
  const Mat3x12 dqe_j = (-skew(e3) * dq_j + skew(q_j) * de3) / (2.0 * p2) -
                        qe_j * dp2 / (2.0 * p2 * p2);
  k_s.block<3, 12>(kWi, 0) -= eta1 * dqe_i;
  k_s.block<3, 12>(kWj, 0) -= eta1 * dqe_j;
  k_s -= eta1 * g2.transpose() * (dp1 / p2 - p1 * dp2 / (p2 * p2));

  // --- Tangent in the state variables. ---
  // d f_global = P^T K_s P du_e + d(P^T) f_s, and d(J_a^T g_a)/d theta_a at fixed g_a is
  // D(theta_a, g_a), g_a the moment block of f_s.
  // P is the identity but for its two Jacobian blocks, so P^T K_s P only turns their rows and
  // columns.
  out.k_t = k_s;
  out.k_t.middleRows<3>(kWi) = jac_i.transpose() * k_s.middleRows<3>(kWi);
  out.k_t.middleRows<3>(kWj) = jac_j.transpose() * k_s.middleRows<3>(kWj);
  out.k_t.middleCols<3>(kWi) = out.k_t.middleCols<3>(kWi) * jac_i;
  out.k_t.middleCols<3>(kWj) = out.k_t.middleCols<3>(kWj) * jac_j;
  out.k_t.block<3, 3>(kWi, kWi) += d_jl_t_g(th_i, f_s.segment<3>(kWi), co_i);
  out.k_t.block<3, 3>(kWj, kWj) += d_jl_t_g(th_j, f_s.segment<3>(kWj), co_j);

  // Local end forces of the linear element under the natural deformations.
  Vec12 d_local = Vec12::Zero();
  d_local(6) = d_n(0);
  d_local.segment<3>(3) = s_i;
  d_local.segment<3>(9) = s_j;
  out.f_local = el.k_local * d_local;
  out.deformations = d_n;
  return out;
}

}  // namespace welv_elements::corot
