// The warm start: the opening of a file fed once through the tech object
// and its output thrown away, so that the leveler's gains have settled
// when the file is fed again from its first frame through the same object.
// The stream that follows keeps its delay, so the second feeding is
// aligned as any run is.
#ifndef TAMBORIX_TOOLS_WARM_START_H
#define TAMBORIX_TOOLS_WARM_START_H

#include <cstdint>

namespace tamborix {

class HostChannels;
class StreamSource;
class TechHost;

// The frames fed for `seconds`: whole host buffers, at least one when
// seconds > 0, none for 0.
int64_t WarmStartFrames(double seconds, uint32_t rate, int64_t bufferFrames);

// Feeds `frames` frames of `opening` (the file from its first frame;
// silence past its end) through `host` in host buffers and discards the
// output. Throws RunError.
void WarmUp(StreamSource& opening, TechHost& host, const HostChannels& channels, int64_t frames,
            int64_t bufferFrames);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_WARM_START_H
