// Writes the Turtle description of the LV2 bundle (manifest.ttl and
// tamborix.ttl) from the port tables the plugin code uses, so that the
// description and the binary always agree. Run at build time:
//   tamborix_lv2_ttl <bundle directory> <binary file name>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plugins/common/plugin_ports.h"

namespace {

using namespace tamborix_plugins;

// Joins prefix and key just as the plugin binary does for its descriptors' URIs; a host matches
// the two as strings, so both must change together. The suffix names a resource belonging to the
// plugin: "_in" on the stereo layout gives the input group, <urn:tamborix:leveler#stereo_in>.
std::string Uri(const Layout& layout, const char* suffix = "") {
  return std::string("<") + kUriPrefix + layout.key + suffix + ">";
}

// Every value in the tables is whole; Turtle reads it as an integer literal.
std::string Number(float value) {
  std::ostringstream out;
  // A whole value goes through long to drop any fraction or exponent form, so -60.0f becomes -60.
  // The value must fit in a long.
  if (value == std::floor(value)) {
    out << static_cast<long>(value);
  } else {
    out << value;
  }
  return out.str();
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped. A Turtle string in single double quotes cannot span
    // lines, so table texts must not contain line breaks.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes the inside of a port node that WritePlugin has opened. Each statement ends with a
// semicolon, because the caller still appends lv2:index before closing the node.
void WriteControl(std::ostream& out, const ControlInfo& info) {
  out << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:symbol " << Quoted(info.symbol) << " ;\n"
      << "\t\tlv2:name " << Quoted(info.name) << " ;\n"
      << "\t\trdfs:comment " << Quoted(info.comment) << " ;\n"
      << "\t\tlv2:default " << Number(info.defaultValue) << " ;\n"
      << "\t\tlv2:minimum " << Number(info.minimum) << " ;\n"
      << "\t\tlv2:maximum " << Number(info.maximum) << " ;\n";
  switch (info.kind) {
    case ControlKind::kToggle:
      out << "\t\tlv2:portProperty lv2:toggled ;\n";
      break;
    case ControlKind::kEnumeration:
      out << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
      // The three scale points form one object list: the first pass writes the predicate, later
      // ones only a comma, and the semicolon follows after the loop. kModeLabels must hold at
      // least three entries.
      for (int i = 0; i < 3; ++i) {
        out << (i == 0 ? "\t\tlv2:scalePoint [\n" : " , [\n")
            << "\t\t\trdfs:label " << Quoted(kModeLabels[i].label) << " ;\n"
            << "\t\t\trdf:value " << kModeLabels[i].value << "\n\t\t]";
      }
      out << " ;\n";
      break;
    case ControlKind::kDecibels:
      out << "\t\tlv2:portProperty lv2:integer ;\n"
          << "\t\tunits:unit units:db ;\n";
      break;
  }
}

// Emits three subjects: the input group, the output group and the plugin, which refers to both.
// The plugin's statement stays open at lv2:port while the loop adds port nodes, and is ended by
// the full stop after it.
void WritePlugin(std::ostream& out, const Layout& layout) {
  // Port groups: the speaker layout of the inputs and of the outputs.
  out << Uri(layout, "_in") << "\n"
      << "\ta pg:" << layout.lv2Group << " , pg:InputGroup ;\n"
      << "\tlv2:symbol \"in\" ;\n"
      << "\trdfs:label \"Input\" .\n\n"
      << Uri(layout, "_out") << "\n"
      << "\ta pg:" << layout.lv2Group << " , pg:OutputGroup ;\n"
      << "\tlv2:symbol \"out\" ;\n"
      << "\trdfs:label \"Output\" ;\n"
      << "\tpg:source " << Uri(layout, "_in") << " .\n\n";

  out << Uri(layout) << "\n"
      << "\ta lv2:Plugin , lv2:DynamicsPlugin ;\n"
      << "\tdoap:name " << Quoted(layout.name) << " ;\n"
      << "\trdfs:comment \"Loudness leveler: raises quiet passages and holds loud ones "
         "under a look-ahead ceiling, per channel group.\" ;\n"
      << "\tlv2:minorVersion 2 ;\n"
      << "\tlv2:microVersion 3 ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
      << "\tpg:mainInput " << Uri(layout, "_in") << " ;\n"
      << "\tpg:mainOutput " << Uri(layout, "_out") << " ;\n"
      << "\tlv2:port ";

  const int ports = PortCount(layout);
  // The loop counter is also the lv2:index, the number a host passes to connect_port, so ports
  // must be written in PortAt's order without gaps.
  for (int i = 0; i < ports; ++i) {
    const Port port = PortAt(layout, i);
    out << (i == 0 ? "[\n" : " , [\n");
    switch (port.role) {
      case PortRole::kAudioIn:
      case PortRole::kAudioOut: {
        const bool in = port.role == PortRole::kAudioIn;
        const Speaker& speaker = kSpeakers[port.index];
        // Stereo replaces only the displayed name; symbol and designation still come from the
        // speaker table, so its first two entries serve all layouts.
        const std::string name = layout.channels == 2 ? (port.index == 0 ? "Left" : "Right")
                                                      : speaker.name;
        out << "\t\ta " << (in ? "lv2:InputPort" : "lv2:OutputPort") << " , lv2:AudioPort ;\n"
            << "\t\tlv2:symbol \"" << (in ? "in_" : "out_") << speaker.symbol << "\" ;\n"
            << "\t\tlv2:name " << Quoted(name + (in ? " in" : " out")) << " ;\n"
            << "\t\tpg:group " << Uri(layout, in ? "_in" : "_out") << " ;\n"
            << "\t\tlv2:designation pg:" << speaker.designation << " ;\n";
        break;
      }
      case PortRole::kControl:
        WriteControl(out, kControls[port.index]);
        break;
      // The maximum is the leveled latency, the larger of the two: the API test expects 284 frames
      // with leveling on and 270 with it off.
      case PortRole::kLatency:
        out << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:symbol \"latency\" ;\n"
            << "\t\tlv2:name \"Latency\" ;\n"
            << "\t\trdfs:comment \"Delay of the output behind the input: " << kLatencyLeveled
            << " frames while leveling is on, " << kLatencyBypassed << " while it is off.\" ;\n"
            << "\t\tlv2:designation lv2:latency ;\n"
            << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
            << "\t\tunits:unit units:frame ;\n"
            << "\t\tlv2:minimum 0 ;\n"
            << "\t\tlv2:maximum " << kLatencyLeveled << " ;\n";
        break;
      case PortRole::kMeter:
        out << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:symbol " << Quoted(kMeters[port.index].symbol) << " ;\n"
            << "\t\tlv2:name " << Quoted(kMeters[port.index].name) << " ;\n"
            << "\t\trdfs:comment \"Gain the leveler applies to the group before its trim and "
               "the output gain; the bypass gain while leveling is off.\" ;\n"
            << "\t\tunits:unit units:db ;\n"
            << "\t\tlv2:minimum " << Number(kMeterMinimumDb) << " ;\n"
            << "\t\tlv2:maximum " << Number(kMeterMaximumDb) << " ;\n";
        break;
    }
    // The index comes last and has no semicolon, which lets it close the node whatever the role
    // wrote before it.
    out << "\t\tlv2:index " << i << "\n\t]";
  }
  out << " .\n\n";
}

// Must declare every prefix used by WritePlugin and WriteControl, or the file will not parse. The
// manifest declares its own, shorter set.
const char kPrefixes[] =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  // Checked after close, which flushes, so one test catches a failed open, write or flush.
  if (!file) {
    std::fprintf(stderr, "tamborix_lv2_ttl: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tamborix_lv2_ttl <bundle directory> <binary file name>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string binary = argv[2];

  std::ostringstream manifest;
  manifest << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
  // The manifest only names each plugin, its binary and the file with the details. The binary name
  // is written unescaped between angle brackets, so it must be a valid URI reference relative to
  // the bundle.
  for (const Layout& layout : kLayouts) {
    manifest << Uri(layout) << "\n"
             << "\ta lv2:Plugin ;\n"
             << "\tlv2:binary <" << binary << "> ;\n"
             << "\trdfs:seeAlso <tamborix.ttl> .\n\n";
  }

  std::ostringstream plugins;
  plugins << kPrefixes;
  for (const Layout& layout : kLayouts) WritePlugin(plugins, layout);

  // If the manifest fails, the second file is not attempted. Its name must match the manifest's
  // rdfs:seeAlso. Write errors exit with 1, wrong usage with 2.
  return WriteFile(dir + "/manifest.ttl", manifest.str()) &&
                 WriteFile(dir + "/tamborix.ttl", plugins.str())
             ? 0
             : 1;
}
