// The PipeWire filter-chains of `tamborix desktop`: the leveler sink of a
// speaker layout and the leveled microphone source, as drop-in text for
// pipewire.conf.d. Each names the LV2 plugin by its URI; PipeWire finds the
// bundle on its LV2 search path (desktop_lv2.h).
#ifndef TAMBORIX_TOOLS_DESKTOP_GRAPH_H
#define TAMBORIX_TOOLS_DESKTOP_GRAPH_H

#include <string>
#include <vector>

namespace tamborix {

// A layout of the leveler sink: the plugin and the sink's channel positions
// in PipeWire's names, in the plugin's port order.
struct DesktopLayout {
  const char* option;     // --layout value
  const char* pluginKey;  // urn:tamborix:leveler#<key>
  std::vector<const char*> positions;
};
const std::vector<DesktopLayout>& DesktopLayouts();
const DesktopLayout* FindDesktopLayout(const std::string& option);

// Node names and descriptions, stated once for the drop-ins, status and
// the messages.
extern const char kSinkNodeName[];
extern const char kSinkDescription[];
extern const char kMicrophoneNodeName[];
extern const char kMicrophoneDescription[];
// The filter-chain nodes hold the controls on their capture side: the sink
// itself, and the microphone's input stream, named here.
extern const char kMicrophoneControlNodeName[];
// The name of the plugin's node in the filter graph, which prefixes its
// controls in PipeWire's Props ("leveler:mode").
extern const char kPluginNodeName[];

// The first line of every file `enable` writes: disable removes nothing
// that does not start with it.
extern const char kDropInMarker[];

constexpr int kDefaultSinkMode = 1;        // the tech's default
constexpr int kDefaultMicrophoneMode = 2;  // strong, for speech

// The controls a drop-in sets.
struct DesktopControls {
  int mode = kDefaultSinkMode;
  bool leveling = true;
};

// A virtual sink with the layout's positions, leveled with `controls` and
// played on to the default output (WirePlumber links the passive playback
// stream to the default sink and moves it when the default changes).
std::string SinkDropIn(const DesktopLayout& layout, const DesktopControls& controls);

// A virtual mono source fed from the default input, leveled in `mode` with
// the mapping `tamborix level` uses for a mono file: the stereo plugin's
// front pair fed the one channel twice, its left output kept.
std::string MicrophoneDropIn(const DesktopControls& controls);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DESKTOP_GRAPH_H
