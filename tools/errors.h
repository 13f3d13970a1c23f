// Failures of the command-line tool, by exit status: a usage error (a bad
// option, value or format request, something the tool does not do) exits
// with 2, a run failure (a file that cannot be read or written) with 1.
#ifndef TAMBORIX_TOOLS_ERRORS_H
#define TAMBORIX_TOOLS_ERRORS_H

#include <stdexcept>
#include <string>

namespace tamborix {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_ERRORS_H
