-- Tamborix night mode for mpv: the Tamborix leveler (its LADSPA plugins,
-- through libavfilter's ladspa filter) on the audio of every file, the
-- plugin chosen by the audio track's channel layout: mono (fed as stereo),
-- stereo, 5.1 and 7.1. One key toggles leveling (n, or
-- `script-binding tamborix/toggle`; also `script-message-to tamborix toggle`).
--
-- Options (script-opts/tamborix.conf, or --script-opts=tamborix-NAME=VALUE):
-- see tamborix.conf beside this script. The leveler's delay is made up by
-- the ladspa filter itself (its latency compensation), so the sound stays
-- in sync with the picture.
local mp = require "mp"
local msg = require "mp.msg"
local utils = require "mp.utils"

local options = {
    enabled = true,       -- leveling on when a file starts
    mode = 1,             -- 0 gentle, 1 normal, 2 strong
    input_gain = 0,       -- dB
    output_gain = 0,      -- dB
    bypass_gain = 0,      -- dB, while leveling is off
    front_trim = -3,      -- dB
    center_trim = 0,      -- dB
    back_trim = -3,       -- dB
    side_trim = -3,       -- dB
    ladspa = "",          -- the plugin library; empty: where it was installed, else by name (LADSPA_PATH)
    osd = true,           -- say on the screen when leveling is toggled
}
require("mp.options").read_options(options, "tamborix")

-- Written by the install step: the folder the LADSPA library was installed to.
local installed_ladspa_dir = "@TAMBORIX_LADSPA_DIR@"
local label = "tamborix"

-- The plugins' control ports in port order (plugins/common/plugin_ports.cpp):
-- the ladspa filter numbers them c0, c1, ...
local controls = {"leveling", "mode", "input_gain", "output_gain", "bypass_gain",
                  "front_trim", "center_trim", "back_trim", "side_trim", "side_pair"}
local leveling_control = "c0"
-- The ranges of the options' ports (the same table): the ladspa filter
-- refuses a value outside its port's range, and mpv then drops the audio.
local ranges = {
    mode = {0, 2},
    input_gain = {-60, 30},
    output_gain = {-60, 12},
    bypass_gain = {-60, 0},
    front_trim = {-60, 0},
    center_trim = {-60, 0},
    back_trim = {-60, 0},
    side_trim = {-60, 0},
}

-- An option's value as its port takes it: the nearest whole value, a value
-- outside the range taken as the range's end (as the plugins do), and said.
local function port_value(name)
    local given = options[name]
    local low, high = ranges[name][1], ranges[name][2]
    local value = math.floor(math.min(math.max(given, low), high) + 0.5)
    if given < low or given > high then
        msg.warn(string.format("%s=%s is outside %d to %d: using %d", name, tostring(given), low, high, value))
    end
    return value
end
for _, name in ipairs(controls) do  -- in port order, for the log
    if ranges[name] then options[name] = port_value(name) end
end

-- The plugin for a track's layout: its label, control count and the
-- channels it hands on (mpv's name for them). Unknown layouts of 6 and 8
-- channels are taken in file order (FL FR FC LFE BL BR SL SR).
local function plugin_for(channels, layout)
    if channels == 1 then return {label = "tamborix_stereo", controls = 9, mono = true} end
    if channels == 2 then return {label = "tamborix_stereo", controls = 9} end
    if channels == 6 and (layout == "5.1" or layout == "5.1(side)" or layout:match("^unknown")) then
        return {label = "tamborix_surround51", controls = 9, channels = 6,
                layout = layout:match("^unknown") and "5.1" or layout}
    end
    if channels == 8 and (layout == "7.1" or layout:match("^unknown")) then
        return {label = "tamborix_surround71", controls = 10, channels = 8, layout = "7.1"}
    end
    return nil
end

local function ladspa_library()
    if options.ladspa ~= "" then return options.ladspa end
    if not installed_ladspa_dir:match("^@") then
        local path = installed_ladspa_dir .. "/tamborix-ladspa.so"
        if utils.file_info(path) then return path end
    end
    return "tamborix-ladspa"  -- searched through LADSPA_PATH by the filter
end

-- Characters that would need escaping in a filter graph.
local function graph_safe(text)
    return not text:find("[\\':,;%[%]=|]")
end

local function is_file(path)
    local info = utils.file_info(path)
    return info ~= nil and info.is_file
end

-- Where the ladspa filter would load the library from, or nil: a name
-- starting with / or . is a path; any other is NAME.so in the folders of
-- LADSPA_PATH, then ~/.ladspa, ~/.ladspa/lib, /usr/local/lib/ladspa and
-- /usr/lib/ladspa. A library the filter cannot load would take the audio
-- down with it.
local function is_path(library)
    return library:match("^[/.]") ~= nil
end
local function library_file(library)
    if is_path(library) then return is_file(library) and library or nil end
    local folders = {}
    for folder in (os.getenv("LADSPA_PATH") or ""):gmatch("[^:]+") do folders[#folders + 1] = folder end
    local home = os.getenv("HOME")
    if home then
        folders[#folders + 1] = home .. "/.ladspa"
        folders[#folders + 1] = home .. "/.ladspa/lib"
    end
    folders[#folders + 1] = "/usr/local/lib/ladspa"
    folders[#folders + 1] = "/usr/lib/ladspa"
    for _, folder in ipairs(folders) do
        local path = folder .. "/" .. library .. ".so"
        if is_file(path) then return path end
    end
    return nil
end

local function control_values(plugin)
    local values = {}
    for i = 1, plugin.controls do
        local name = controls[i]
        local value
        if name == "leveling" then
            value = options.enabled and 1 or 0
        elseif name == "side_pair" then
            value = 1  -- every channel of a 7.1 file is leveled
        else
            value = options[name]  -- in range (port_value)
        end
        values[#values + 1] = string.format("c%d=%d", i - 1, value)
    end
    return table.concat(values, "|")
end

-- The filter graph of a plugin, or nil and why not.
local function graph_for(plugin)
    local library = ladspa_library()
    if not graph_safe(library) then
        msg.warn("the path " .. library .. " cannot go into a filter graph; using LADSPA_PATH")
        library = "tamborix-ladspa"
    end
    if not library_file(library) then
        return nil, "the LADSPA library " .. library .. " is not there"
            .. (is_path(library) and "" or " (" .. library .. ".so in LADSPA_PATH or the usual LADSPA folders)")
    end
    local parts = {}
    if plugin.mono then parts[#parts + 1] = "pan=stereo|c0=c0|c1=c0" end
    -- l=1: the filter drops the plugin's reported latency from the start and
    -- plays it out at the end, so that the sound keeps its timestamps.
    parts[#parts + 1] = string.format("ladspa=f=%s:p=%s:c=%s:l=1", library, plugin.label,
                                      control_values(plugin))
    -- The ladspa filter names only a channel count for more than two
    -- channels: the track's own layout goes back on, channel for channel.
    if plugin.channels then
        local map = {}
        for i = 0, plugin.channels - 1 do map[#map + 1] = tostring(i) end
        parts[#parts + 1] = string.format("channelmap=map=%s:channel_layout=%s",
                                          table.concat(map, "|"), plugin.layout)
    end
    return table.concat(parts, ",")
end

local installed = nil  -- the plugin in the filter chain (its label and layout), or nil

local function remove_filter()
    if installed then
        mp.commandv("af", "remove", "@" .. label)
        installed = nil
    end
end

local function apply(track)
    if not track then return end
    local channels = track["demux-channel-count"] or 0
    local layout = track["demux-channels"] or ""
    local plugin = plugin_for(channels, layout)
    if not plugin then
        remove_filter()
        msg.warn(string.format("not leveling: the leveler takes mono, stereo, 5.1 and 7.1, not %s (%d channels)",
                               layout, channels))
        return
    end
    local key = plugin.label .. " " .. (plugin.layout or "") .. (plugin.mono and " mono" or "")
    if key == installed then return end
    remove_filter()
    local graph, why_not = graph_for(plugin)
    if not graph then
        msg.warn("not leveling: " .. why_not)
        return
    end
    msg.verbose("af add @" .. label .. ":lavfi=[" .. graph .. "]")
    mp.commandv("af", "add", "@" .. label .. ":lavfi=[" .. graph .. "]")
    installed = key
end

-- The audio track mpv will most likely select, before it has selected one,
-- so that the filter is there when the decoder starts.
local function likely_audio_track()
    local tracks = mp.get_property_native("track-list") or {}
    local first = nil
    for _, track in ipairs(tracks) do
        if track.type == "audio" then
            if track.default then return track end
            first = first or track
        end
    end
    return first
end

mp.add_hook("on_preloaded", 50, function() apply(likely_audio_track()) end)
mp.observe_property("current-tracks/audio", "native", function(_, track) apply(track) end)
mp.register_event("end-file", function()
    remove_filter()
end)

local function toggle()
    options.enabled = not options.enabled
    -- The running plugin switches at once; the next file's starts so.
    if installed then
        mp.commandv("af-command", label, leveling_control, options.enabled and "1" or "0")
    end
    local state = options.enabled and "on" or "off"
    msg.info("leveling " .. state)
    if options.osd then mp.osd_message("Tamborix leveling: " .. state) end
end

mp.add_key_binding("n", "toggle", toggle)
mp.register_script_message("toggle", toggle)
