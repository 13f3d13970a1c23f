// File names are bytes; JSON and the plot's title need Unicode text. These
// tell the well-formed UTF-8 sequences of a byte string from stray bytes.
#ifndef TAMBORIX_TOOLS_TEXT_ENCODING_H
#define TAMBORIX_TOOLS_TEXT_ENCODING_H

#include <cstddef>
#include <string>

namespace tamborix {

// The length of the well-formed UTF-8 sequence at s[at], or 0 when the
// byte there does not start one.
size_t Utf8SequenceAt(const std::string& s, size_t at);
// `s` with each stray byte replaced by U+FFFD, for display.
std::string DisplayText(const std::string& s);
// True when all of `s` is well-formed UTF-8.
bool IsUtf8(const std::string& s);
// Tag text in UTF-8: `s` itself when it is UTF-8, else read as Latin-1
// (ISO 8859-1, as Windows tools write RIFF INFO and AIFF text chunks).
std::string TagTextToUtf8(const std::string& s);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_TEXT_ENCODING_H
