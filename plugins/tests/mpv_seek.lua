-- Test helper for mpv_test.sh: once playback has passed AT seconds, seeks to
-- TO seconds (absolute, exact): --script-opts=mpv_seek-at=AT,mpv_seek-to=TO.
local mp = require "mp"
local options = {at = 2, to = 6}
require("mp.options").read_options(options, "mpv_seek")

local timer
timer = mp.add_periodic_timer(0.002, function()
    local now = mp.get_property_number("playback-time")
    if now and now >= options.at then
        mp.msg.info("seek to " .. options.to .. " at " .. now)
        mp.commandv("seek", tostring(options.to), "absolute+exact")
        timer:kill()
    end
end)
