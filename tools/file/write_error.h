// A failed write in the user's words: what the system said (errno) turned
// into what happened (the disk is full, the file size limit is reached,
// nobody reads the pipe), for every output the tool writes.
#ifndef TAMBORIX_TOOLS_FILE_WRITE_ERROR_H
#define TAMBORIX_TOOLS_FILE_WRITE_ERROR_H

#include <string>

namespace tamborix {

// What `error` (an errno value) means for a file being written.
std::string WriteErrorText(int error);

// "cannot write NAME: ..." for a RunError.
std::string CannotWrite(const std::string& name, int error);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_FILE_WRITE_ERROR_H
