#pragma once
// Checks of the solver's verbose lines, written without <regex> (whose GCC 12 implementation trips
// -Wmaybe-uninitialized under the sanitizers).

#include <cstdlib>
#include <string>

namespace OutputLines {

/// The whole text is one number in the stream's default format (digits, '.', exponent, sign).
inline bool isNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.e+-") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

/// "Got " <colors> " colors in: " <seconds> "(s)"; colors < 0 accepts any count.
inline bool isColorLine(const std::string& line, long colors = -1) {
  const std::string got = "Got ", in = " colors in: ", seconds = "(s)";
  if (line.rfind(got, 0) != 0) return false;
  const size_t inAt = line.find(in);
  if (inAt == std::string::npos || line.size() < inAt + in.size() + seconds.size()) return false;
  const std::string count = line.substr(got.size(), inAt - got.size());
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return false;
  if (colors >= 0 && std::stol(count) != colors) return false;
  if (line.compare(line.size() - seconds.size(), seconds.size(), seconds) != 0) return false;
  return isNumber(line.substr(inAt + in.size(), line.size() - seconds.size() - inAt - in.size()));
}

/// `indent` spaces, a number, " -> ", a number.
inline bool isResidualLine(const std::string& line, size_t indent) {
  if (line.size() <= indent || line.find_first_not_of(' ') != indent) return false;
  const size_t arrow = line.find(" -> ");
  if (arrow == std::string::npos) return false;
  return isNumber(line.substr(indent, arrow - indent)) && isNumber(line.substr(arrow + 4));
}

}  // namespace OutputLines
