#pragma once
// Whole files as strings: test inputs written from text, outputs read back byte for byte.

#include <fstream>
#include <sstream>
#include <string>

namespace Fixtures {

/// The whole contents of a file ("" when it cannot be read).
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Writes `bytes` to `path` exactly; false when the file cannot be written.
inline bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace Fixtures
