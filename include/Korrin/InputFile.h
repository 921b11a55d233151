#pragma once
// Checks a reader makes on an input file before it parses it, so that its report can say what is wrong
// with the file itself.

#include <sys/stat.h>

#include <string>

namespace Korrin {

/// Whether `name` is an existing directory. A directory opens for reading like a file on Linux and then
/// reads as nothing, which a parser would report as an empty or malformed file.
/// Threads: safe. Fails: never (false when the name cannot be examined).
inline bool IsDirectory(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Korrin
