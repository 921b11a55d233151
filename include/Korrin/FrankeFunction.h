#pragma once

// Franke's test function, the exact solution of the convergence tests, as a differentiable expression.

#include "Korrin/Expressions.h"

namespace Korrin {
/// Franke's test function in Dim = 2 or 3 dimensions, F = T1 + T2 + T3 - T4 with
///   T1 = 0.75 exp(-0.25 ((9x - 2)^2 + (9y - 2)^2 + (9z - 2)^2))
///   T2 = 0.75 exp(-(1/49)(9x + 1)^2 - 0.9y - 0.1 - 0.9z - 0.1)
///   T3 = 0.5  exp(-0.25 ((9x + 7)^2 + (9y - 3)^2 + (9z - 5)^2))
///   T4 = 0.2  exp(-((9x - 7)^2 + (9y - 7)^2 + (9z - 5)^2))
/// and, in two dimensions, the same terms without their z parts. The tree is built in a fixed order (sums
/// associate to the left, squares as Pow(9u + a, 2)), so values and derivatives are reproducible to the bit.
///   returns  a scalar expression of Dim variables; d(d(.)) of it is the Hessian (its trace the Laplacian)
/// Cost: a few hundred flops and eight exp calls per Hessian evaluation.
template <unsigned Dim>
auto FrankeFunction() {
  static_assert(Dim == 2 || Dim == 3, "Franke's function is defined in two and three dimensions");
  using namespace Expressions;
  Vector<Dim> ex, ey;
  ex[0] = 1;
  ey[1] = 1;
  const Linear<Dim> x(ex), y(ey);
  const double oneOver49 = 1. / 49;

  if constexpr (Dim == 3) {
    Vector<Dim> ez;
    ez[2] = 1;
    const Linear<Dim> z(ez);

    const auto x_2 = Pow(9. * x - 2., 2.), y_2 = Pow(9. * y - 2., 2.), z_2 = Pow(9. * z - 2., 2.);
    const auto x1 = Pow(9. * x + 1., 2.);
    const auto x7 = Pow(9. * x + 7., 2.), y_3 = Pow(9. * y - 3., 2.);
    const auto x_7 = Pow(9. * x - 7., 2.), y_7 = Pow(9. * y - 7., 2.), z_5 = Pow(9. * z - 5., 2.);

    const auto t1 = 0.75 * Exp(-0.25 * ((x_2 + y_2) + z_2));
    const auto t2 = 0.75 * Exp(((((-oneOver49 * x1) - 0.9 * y) - 0.1) - 0.9 * z) - 0.1);
    const auto t3 = 0.5 * Exp(-0.25 * ((x7 + y_3) + z_5));
    const auto t4 = 0.2 * Exp(-((x_7 + y_7) + z_5));
    return ((t1 + t2) + t3) - t4;
  } else {
    const auto x_2 = Pow(9. * x - 2., 2.), y_2 = Pow(9. * y - 2., 2.);
    const auto x1 = Pow(9. * x + 1., 2.);
    const auto x7 = Pow(9. * x + 7., 2.), y_3 = Pow(9. * y - 3., 2.);
    const auto x_7 = Pow(9. * x - 7., 2.), y_7 = Pow(9. * y - 7., 2.);

    const auto t1 = 0.75 * Exp(-0.25 * (x_2 + y_2));
    const auto t2 = 0.75 * Exp(((-oneOver49 * x1) - 0.9 * y) - 0.1);
    const auto t3 = 0.5 * Exp(-0.25 * (x7 + y_3));
    const auto t4 = 0.2 * Exp(-(x_7 + y_7));
    return ((t1 + t2) + t3) - t4;
  }
}
}  // namespace Korrin
