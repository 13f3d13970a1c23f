// The filter-chain drop-ins of `tamborix desktop`; see desktop_graph.h.
#include "tools/desktop/desktop_graph.h"

#include <sstream>

namespace tamborix {

namespace {

const char kUriPrefix[] = "urn:tamborix:leveler#";

// The mono mapping: the plugin, the inputs fed the one channel, the output
// kept.
const char kMonoPluginKey[] = "stereo";
const char* const kMonoFedInputs[] = {"in_fl", "in_fr"};
const char kMonoKeptOutput[] = "out_fl";

std::string ControlText(const DesktopControls& c) {
  std::ostringstream out;
  out << "{ \"mode\" = " << c.mode << " \"leveling\" = " << (c.leveling ? 1 : 0) << " }";
  return out.str();
}

void WriteHeader(std::ostringstream& out, const std::string& what) {
  out << kDropInMarker << "\n"
      << "# " << what << "\n"
      << "# Remove with `tamborix desktop disable`; rewritten by `tamborix desktop enable`.\n";
}

}  // namespace

const char kSinkNodeName[] = "tamborix_leveler";
const char kSinkDescription[] = "Tamborix leveler";
const char kMicrophoneNodeName[] = "tamborix_microphone";
const char kMicrophoneDescription[] = "Tamborix leveled microphone";
const char kMicrophoneControlNodeName[] = "tamborix_microphone.input";
const char kPluginNodeName[] = "leveler";
const char kDropInMarker[] = "# Written by tamborix desktop enable.";

const std::vector<DesktopLayout>& DesktopLayouts() {
  static const std::vector<DesktopLayout> layouts = {
      {"stereo", "stereo", {"FL", "FR"}},
      {"5.1", "surround51", {"FL", "FR", "FC", "LFE", "RL", "RR"}},
      {"7.1", "surround71", {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"}},
  };
  return layouts;
}

const DesktopLayout* FindDesktopLayout(const std::string& option) {
  for (const DesktopLayout& layout : DesktopLayouts()) {
    if (option == layout.option) return &layout;
  }
  return nullptr;
}

std::string SinkDropIn(const DesktopLayout& layout, const DesktopControls& controls) {
  std::ostringstream out;
  WriteHeader(out, std::string("The ") + kSinkDescription + " sink (" + layout.option +
                       "): applications play into it; the leveled sound goes on to the default output.");
  std::string positions;
  for (const char* p : layout.positions) positions += std::string(" ") + p;
  out << "context.modules = [\n"
      << "    {   name = libpipewire-module-filter-chain\n"
      << "        args = {\n"
      << "            node.description = \"" << kSinkDescription << "\"\n"
      << "            media.name       = \"" << kSinkDescription << "\"\n"
      << "            filter.graph = {\n"
      << "                nodes = [\n"
      << "                    {   type    = lv2\n"
      << "                        name    = " << kPluginNodeName << "\n"
      << "                        plugin  = \"" << kUriPrefix << layout.pluginKey << "\"\n"
      << "                        # Any control by its symbol (docs/plugins.md).\n"
      << "                        control = " << ControlText(controls) << "\n"
      << "                    }\n"
      << "                ]\n"
      << "            }\n"
      << "            audio.channels = " << layout.positions.size() << "\n"
      << "            audio.position = [" << positions << " ]\n"
      << "            capture.props = {\n"
      << "                node.name   = \"" << kSinkNodeName << "\"\n"
      << "                media.class = Audio/Sink\n"
      << "            }\n"
      << "            playback.props = {\n"
      << "                node.name    = \"" << kSinkNodeName << ".output\"\n"
      << "                node.passive = true\n"
      << "            }\n"
      << "        }\n"
      << "    }\n"
      << "]\n";
  return out.str();
}

std::string MicrophoneDropIn(const DesktopControls& controls) {
  std::ostringstream out;
  WriteHeader(out, std::string("The ") + kMicrophoneDescription +
                       " source: the default input, leveled (mono, as tamborix level levels a mono file).");
  out << "context.modules = [\n"
      << "    {   name = libpipewire-module-filter-chain\n"
      << "        args = {\n"
      << "            node.description = \"" << kMicrophoneDescription << "\"\n"
      << "            media.name       = \"" << kMicrophoneDescription << "\"\n"
      << "            filter.graph = {\n"
      << "                nodes = [\n"
      << "                    # The one channel, copied to each input it feeds.\n"
      << "                    {   type = builtin\n"
      << "                        name = mono\n"
      << "                        label = copy\n"
      << "                    }\n"
      << "                    {   type    = lv2\n"
      << "                        name    = " << kPluginNodeName << "\n"
      << "                        plugin  = \"" << kUriPrefix << kMonoPluginKey << "\"\n"
      << "                        control = " << ControlText(controls) << "\n"
      << "                    }\n"
      << "                ]\n"
      << "                links = [\n";
  for (const char* input : kMonoFedInputs) {
    out << "                    { output = \"mono:Out\" input = \"" << kPluginNodeName << ":" << input << "\" }\n";
  }
  out << "                ]\n"
      << "                inputs  = [ \"mono:In\" ]\n"
      << "                outputs = [ \"" << kPluginNodeName << ":" << kMonoKeptOutput << "\" ]\n"
      << "            }\n"
      << "            audio.channels = 1\n"
      << "            audio.position = [ MONO ]\n"
      << "            capture.props = {\n"
      << "                node.name    = \"" << kMicrophoneControlNodeName << "\"\n"
      << "                node.passive = true\n"
      << "            }\n"
      << "            playback.props = {\n"
      << "                node.name   = \"" << kMicrophoneNodeName << "\"\n"
      << "                media.class = Audio/Source\n"
      << "            }\n"
      << "        }\n"
      << "    }\n"
      << "]\n";
  return out.str();
}

}  // namespace tamborix
