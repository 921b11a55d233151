#pragma once
// Helpers for tests that compare report text: reports name the file, line and function as the compiler
// spells them, so comparisons replace those by fixed words after checking what they must contain.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KorrinTest {

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// Rewrites every report in text (a line "<tag> <file> (Line <n>)" followed by the function line) to
/// "<tag> FILE (Line N)" and "<indent>FUNCTION", after checking that the file ends with fileSuffix and
/// the function line contains functionPart. Other lines are kept. Every line ends with '\n'.
inline std::string NormalizeReports(const std::string& text, const std::string& fileSuffix,
                                    const std::string& functionPart) {
  const std::vector<std::string> lines = SplitLines(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string tag;
    for (const char* t : {"[ERROR] ", "[WARNING] ", "[EXCEPTION] "})
      if (line.rfind(t, 0) == 0) tag = t;
    const std::string::size_type at = line.rfind(" (Line ");
    if (!tag.empty() && at != std::string::npos && line.back() == ')' && i + 1 < lines.size()) {
      const std::string file = line.substr(tag.size(), at - tag.size());
      EXPECT_TRUE(file.size() >= fileSuffix.size() &&
                  file.compare(file.size() - fileSuffix.size(), fileSuffix.size(), fileSuffix) == 0)
          << "report file " << file << " does not end with " << fileSuffix;
      const std::string number = line.substr(at + 7, line.size() - at - 8);
      EXPECT_FALSE(number.empty());
      EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
      const std::string indent(tag.size(), ' ');
      const std::string& function = lines[i + 1];
      EXPECT_EQ(function.rfind(indent, 0), 0u) << function;
      EXPECT_NE(function.find(functionPart), std::string::npos) << function;
      out += tag + "FILE (Line N)\n" + indent + "FUNCTION\n";
      ++i;
    } else {
      out += line + '\n';
    }
  }
  return out;
}

}  // namespace KorrinTest
