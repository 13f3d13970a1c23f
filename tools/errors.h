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
// Beyond those, where several apply the highest wins: a delivery target
// missed under --strict (the output written), or a file of `measure
// --preset` failing a requirement; some files of a batch failed, or could
// not be measured; and a batch stopped by Ctrl-C (128 + SIGINT, as shells
// say).
constexpr int kExitMissed = 3;
constexpr int kExitSomeFailed = 4;
constexpr int kExitInterrupted = 130;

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
