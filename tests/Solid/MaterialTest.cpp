// The solid's material against textbook linear elasticity: the stiffness of the system it solves is
// Σ_e |e| Bᵀ D B over the fine simplices, with B the strain-displacement matrix of the linear element and
// D the isotropic elasticity matrix of the Lamé parameters of (E, ν), both built here from the rest node
// positions alone; its energy is ½ uᵀ K u for a displacement u of the rest shape.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <string>

#include "Korrin/DeformableSolid.h"
#include "Solid/SolidFixtures.h"

namespace {

using namespace SolidFixtures;
using Korrin::SolidSimplexRefinableCellMesh;

/// Voigt strain rows: the Dim normal strains, then the engineering shear strains (2D: xy; 3D: yz, xz,
/// xy). Entry (row, Dim a + c) of B multiplies component c of the displacement of corner a.
template <unsigned Dim>
Eigen::MatrixXd StrainDisplacement(const std::vector<Eigen::VectorXd>& corners) {
  Eigen::MatrixXd edges(Dim, Dim);
  for (unsigned k = 1; k <= Dim; ++k) edges.col(k - 1) = corners[k] - corners[0];
  // Rows of edges⁻¹ are the gradients of the barycentric coordinates of corners 1 .. Dim.
  const Eigen::MatrixXd inverse = edges.inverse();
  std::vector<Eigen::VectorXd> gradients(Dim + 1, Eigen::VectorXd::Zero(Dim));
  for (unsigned k = 1; k <= Dim; ++k) {
    gradients[k] = inverse.row(k - 1).transpose();
    gradients[0] -= gradients[k];
  }
  const unsigned rows = Dim == 2 ? 3 : 6;
  const unsigned shear[3][2] = {{1, 2}, {0, 2}, {0, 1}};  // the component pairs of yz, xz, xy
  Eigen::MatrixXd B = Eigen::MatrixXd::Zero(rows, Dim * (Dim + 1));
  for (unsigned a = 0; a <= Dim; ++a) {
    for (unsigned c = 0; c < Dim; ++c) B(c, Dim * a + c) = gradients[a][c];
    for (unsigned s = 0; s < rows - Dim; ++s) {
      const unsigned i = Dim == 2 ? 0 : shear[s][0], j = Dim == 2 ? 1 : shear[s][1];
      B(Dim + s, Dim * a + i) = gradients[a][j];
      B(Dim + s, Dim * a + j) = gradients[a][i];
    }
  }
  return B;
}

/// The isotropic elasticity matrix in Voigt form (plane strain in 2D).
template <unsigned Dim>
Eigen::MatrixXd Elasticity(double E, double nu) {
  const double mu = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
  const unsigned rows = Dim == 2 ? 3 : 6;
  Eigen::MatrixXd D = Eigen::MatrixXd::Zero(rows, rows);
  for (unsigned i = 0; i < Dim; ++i) {
    for (unsigned j = 0; j < Dim; ++j) D(i, j) = lambda;
    D(i, i) += 2 * mu;
  }
  for (unsigned s = Dim; s < rows; ++s) D(s, s) = mu;
  return D;
}

template <class Mesh>
void ExpectTextbookMaterial(SolidCase<Mesh>& c, double E, double nu) {
  constexpr unsigned Dim = SolidCase<Mesh>::Dim;
  SCOPED_TRACE("Dim " + std::to_string(Dim) + ", nu " + std::to_string(nu));
  const Mesh& mesh = c.mesh;
  // Fine node positions from the node keys (degree 1: a node is a vertex of the refinement).
  std::vector<Eigen::VectorXd> node(mesh.nodeMap.size());
  for (const auto& [key, n] : mesh.nodeMap) {
    node[n] = Eigen::VectorXd(Dim);
    for (unsigned k = 0; k < Dim; ++k) node[n][k] = c.geometry->positions(key[0])[k];
  }
  const Eigen::Index fine = static_cast<Eigen::Index>(Dim * node.size());
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(fine, fine);
  const Eigen::MatrixXd D = Elasticity<Dim>(E, nu);
  for (unsigned e = 0; e < mesh.simplices.size(); ++e) {
    std::vector<Eigen::VectorXd> corners(Dim + 1);
    std::vector<unsigned> nodes(Dim + 1);
    for (unsigned a = 0; a <= Dim; ++a) corners[a] = node[nodes[a] = mesh.nodeIndex(e, a)];
    Eigen::MatrixXd edges(Dim, Dim);
    for (unsigned k = 1; k <= Dim; ++k) edges.col(k - 1) = corners[k] - corners[0];
    const double volume = std::fabs(edges.determinant()) / (Dim == 2 ? 2 : 6);
    const Eigen::MatrixXd B = StrainDisplacement<Dim>(corners);
    const Eigen::MatrixXd element = volume * B.transpose() * D * B;
    for (unsigned a = 0; a <= Dim; ++a)
      for (unsigned b = 0; b <= Dim; ++b)
        K.block<Dim, Dim>(Dim * nodes[a], Dim * nodes[b]) += element.block<Dim, Dim>(Dim * a, Dim * b);
  }
  const Eigen::MatrixXd P = c.solid->fineProlongation();
  const Eigen::MatrixXd expected = P.transpose() * K * P;

  auto& solid = *c.solid;
  solid.youngsModulus = E;
  solid.poissonRatio = nu;
  solid.timeStep = 1;
  solid._updateSystem();
  const Eigen::MatrixXd stiffness = Eigen::MatrixXd(solid.system) - Eigen::MatrixXd(solid.mass);
  EXPECT_LT((stiffness - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());

  // The energy of the rest shape displaced by u is ½ uᵀ K u.
  const Eigen::VectorXd rest = solid.positions;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-0.1, 0.1);
  Eigen::VectorXd u(rest.size());
  for (Eigen::Index i = 0; i < u.size(); ++i) u[i] = uniform(rng);
  solid.positions = rest + u;
  const double quadratic = 0.5 * u.dot(expected * u);
  EXPECT_NEAR(solid.energy(), quadratic, 1e-10 * quadratic);
}

TEST(DeformableSolidMaterial, StiffnessAndEnergyAreTheTextbookOnes) {
  for (const double nu : {0.0, 0.3, 0.45}) {
    SolidCase<SolidSimplexRefinableCellMesh<2, 1>> strip(SquareGrid(2, 2, 1.0, 0.2), 1);
    ExpectTextbookMaterial(strip, 3.0, nu);
    SolidCase<SolidSimplexRefinableCellMesh<3, 1>> box(HexGrid(2, 1, 1, 0.1), 1);
    ExpectTextbookMaterial(box, 3.0, nu);
  }
}

}  // namespace
