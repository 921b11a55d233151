#pragma once
// The energies with which the programs build the hierarchies of their generated meshes' cells.

#include "Korrin/SimplexRefinableBasis.h"

namespace Fixtures {

/// The programs' energies: cross-face gradient difference alone, then gradient square norm alone.
struct ProgramWeights {
  Korrin::SimplexRefinableEnergyWeights w[2];
  ProgramWeights() {
    w[0][Korrin::CROSS_FACE_GRADIENT_DIFFERENCE] = 1;
    w[1][Korrin::GRADIENT_SQUARE_NORM] = 1;
  }
};

}  // namespace Fixtures
