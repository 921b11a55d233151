// libFuzzer target for the camera file reader: any bytes are either applied as a usable camera (twelve
// finite numbers, non-zero forward and up) or refused with the camera left exactly as it was.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Korrin/Visualization3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::tmpfile();
  if (!file) return 0;
  Korrin::Camera camera;
  camera.position = Korrin::Point<double, 3>(7., 8., 9.);
  const Korrin::Camera before = camera;
  const bool read = camera.read(file);
  std::fclose(file);
  const Korrin::Point<double, 3>* vectors[] = {&camera.position, &camera.forward, &camera.up, &camera.right};
  if (read) {
    for (const auto* v : vectors)
      for (int d = 0; d < 3; ++d)
        if (!std::isfinite((*v)[d])) std::abort();
    if (Korrin::Point<double, 3>::SquareNorm(camera.forward) == 0 ||
        Korrin::Point<double, 3>::SquareNorm(camera.up) == 0)
      std::abort();
  } else if (!(camera.position == before.position && camera.forward == before.forward && camera.up == before.up &&
               camera.right == before.right)) {
    std::abort();
  }
  return 0;
}
