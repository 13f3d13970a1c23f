// The two failures the loudness library reports, shared with the programs
// that use it: a request it does not take (an unknown preset, a value out
// of range) and a stream it cannot measure or a file it cannot read or
// write. The file tool maps them to its exit statuses (tools/errors.h).
#ifndef TAMBORIX_LOUDNESS_ERRORS_H
#define TAMBORIX_LOUDNESS_ERRORS_H

#include <stdexcept>
#include <string>

namespace tamborix {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tamborix

#endif  // TAMBORIX_LOUDNESS_ERRORS_H
