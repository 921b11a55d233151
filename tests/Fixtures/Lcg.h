#pragma once
// The reproducible random numbers of the generated meshes' jitter and noise: a linear congruential
// generator giving the same sequence on every platform.

namespace Fixtures {

/// Uniform numbers in [-1, 1] from the state `seed`, 16 bits of each step.
class Lcg {
 public:
  explicit Lcg(unsigned seed) : _state(seed) {}
  double operator()() {
    _state = _state * 1103515245u + 12345u;
    return ((_state >> 8) & 0xffff) / 65535.0 * 2 - 1;
  }

 private:
  unsigned _state;
};

}  // namespace Fixtures
