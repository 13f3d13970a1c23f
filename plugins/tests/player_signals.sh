# The files the player tests (mpv_test.sh, vlc_test.sh) play, sourced after
# $tools and $work are set:
#
#   source "$root/plugins/tests/player_signals.sh" RATE FRAMES LONG_FRAMES
#
# In $work, FRAMES at RATE each: stereo, surround51 (at 44.1 kHz), side51
# (5.1 with side speakers), surround71, mono, surround61 (6.1); long, a
# stereo file of LONG_FRAMES; and mono-pair, the mono file as the tech
# takes it: both front channels equal.
make_signal() {  # make_signal NAME CHANNELS RATE FRAMES [FFMPEG_FILTER]
  "$tools/tamborix_test_signal" "$work/$1.wav" "$2" "$3" "$4" || { echo "cannot write $1" >&2; exit 1; }
  if [ -n "${5:-}" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/$1.wav" -af "$5" -c:a pcm_f32le \
      "$work/$1-made.wav" && mv "$work/$1-made.wav" "$work/$1.wav" || exit 1
  fi
}
make_signal stereo 2 "$1" "$2"
make_signal surround51 6 44100 "$2"
make_signal side51 6 "$1" "$2" "channelmap=channel_layout=5.1(side)"
make_signal surround71 8 "$1" "$2"
make_signal mono 1 "$1" "$2"
make_signal surround61 7 "$1" "$2" "channelmap=channel_layout=6.1"
make_signal long 2 "$1" "$3"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/mono.wav" -af "pan=stereo|c0=c0|c1=c0" \
  -c:a pcm_f32le "$work/mono-pair.wav" || exit 1
