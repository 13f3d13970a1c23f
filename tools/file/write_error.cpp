/*
 * Turns the errno of a failed write into a plain phrase, which CannotWrite puts after the output's
 * name.
 */
#include "tools/file/write_error.h"

#include <cerrno>
#include <cstring>

namespace tamborix {

std::string WriteErrorText(int error) {
  switch (error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file would pass the largest file size allowed (ulimit -f)";
    case EPIPE: return "nothing reads the pipe any more";
    case EBADF: return "it is closed";
    case EROFS: return "the file system is read-only";
    case EIO: return "the device reports an input/output error";
    // Not a system error: FloatWavHeaderIo records 0 when a write stops without an errno.
    case 0: return "the write was cut short";
    default: return std::strerror(error);
  }
}

std::string CannotWrite(const std::string& name, int error) {
  return "cannot write " + name + ": " + WriteErrorText(error);
}

}  // namespace tamborix
