-- Test helper for mpv_test.sh: toggles the tamborix script's leveling off
-- through script-message once playback has passed OFF seconds, and on again
-- HOLD seconds of playback later: --script-opts=mpv_toggle-off=OFF,mpv_toggle-hold=HOLD.
-- mpv's pcm output runs much faster than real time, so the playback time is
-- read every few milliseconds and where in the stream each toggle lands is
-- not known in advance; the test finds it in the output. Also logs what the
-- key n is bound to.
local mp = require "mp"
local options = {off = 1, hold = 5}
require("mp.options").read_options(options, "mpv_toggle")

local switched_off_at = nil
local done = false

mp.register_event("file-loaded", function()
    for _, binding in ipairs(mp.get_property_native("input-bindings") or {}) do
        if binding.key == "n" then mp.msg.info("key n: " .. binding.cmd) end
    end
end)

local timer
timer = mp.add_periodic_timer(0.002, function()
    local now = mp.get_property_number("playback-time")
    if done or not now then return end
    if not switched_off_at and now >= options.off then
        mp.msg.info("toggle off at " .. now)
        mp.commandv("script-message-to", "tamborix", "toggle")
        switched_off_at = now
    elseif switched_off_at and now >= switched_off_at + options.hold then
        mp.msg.info("toggle on at " .. now)
        mp.commandv("script-message-to", "tamborix", "toggle")
        done = true
        timer:kill()
    end
end)
