#!/usr/bin/env bash
# tamborix level beside ffmpeg's two-pass loudnorm on the files people hold:
# an MP4 (H.264 video, AAC stereo) and an M4A audiobook chapter (AAC, tags,
# a cover picture, chapters), both to -16 LUFS integrated and -1.5 dBTP.
# The sound is the tool's 60 s demo program (speech-like passages at very
# different levels). Each output is decoded and measured by ffmpeg's
# ebur128 (true peak on); the table says what else of the file each kept.
#
# loudnorm's two passes are the recipe its documentation gives: a first
# pass that prints the file's measurement, a second with those values and
# linear=true (one gain where the measurement allows it), -c:v copy, and
# -ar 48000 (loudnorm works at 192 kHz inside) and AAC 128 kb/s, as the
# input was. ffmpeg keeps what its default stream choice picks: one video
# and one audio stream, the tags and the chapters.
#
# Usage: bench/container_peers.sh [BUILD]   (BUILD: the build tree, build/)
# Environment: ROUNDS (3; the best wall time of so many), WORK (scratch
# folder; default a new one under /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tamborix=$build/tools/tamborix
rounds=${ROUNDS:-3}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"

target=-16
ceiling=-1.5
ff=(ffmpeg -nostdin -v error -y)

# The files.
"$tamborix" demo --no-report -q demo >/dev/null
printf ';FFMETADATA1\ntitle=Chapter One\nartist=The Reader\nalbum=The Book\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=30000\ntitle=Part 1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=30000\nEND=60000\ntitle=Part 2\n' > meta.txt
"${ff[@]}" -f lavfi -i testsrc=s=64x64:d=1 -frames:v 1 cover.png
"${ff[@]}" -f lavfi -i testsrc=s=640x360:r=25:d=60 -i demo/demo-input.wav -map 0 -map 1 \
  -c:v libx264 -preset veryfast -c:a aac -b:a 128k -shortest -metadata title="The Talk" talk.mp4
"${ff[@]}" -i demo/demo-input.wav -i cover.png -i meta.txt -map 0 -map 1 -map_metadata 2 \
  -map_chapters 2 -c:a aac -b:a 128k -c:v png -disposition:v attached_pic chapter.m4a

best_time() {  # best wall time of $rounds runs of "$@", in seconds
  local best=
  for _ in $(seq "$rounds"); do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.2f' "$best"
}

tamborix_run() { "$tamborix" level -q --no-report --target "$target" --true-peak "$ceiling" "$1" "$2"; }

loudnorm_run() {
  local in=$1 out=$2 json
  json=$(ffmpeg -nostdin -hide_banner -i "$in" -map 0:a \
    -af "loudnorm=I=$target:TP=$ceiling:LRA=11:print_format=json" -f null - 2>&1 |
    sed -n '/^{/,/^}/p')
  val() { echo "$json" | python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
  "${ff[@]}" -i "$in" -af "loudnorm=I=$target:TP=$ceiling:LRA=11:measured_I=$(val input_i):measured_TP=$(val input_tp):measured_LRA=$(val input_lra):measured_thresh=$(val input_thresh):offset=$(val target_offset):linear=true" \
    -ar 48000 -c:v copy -c:a aac -b:a 128k "$out"
}

measure() {  # integrated LUFS and true peak dBTP of the first audio stream, decoded
  ffmpeg -nostdin -hide_banner -i "$1" -map 0:a:0 -af ebur128=peak=true -f null - 2>&1 |
    awk '/Integrated loudness/{i=1} i&&/I:/{lufs=$2; i=0} /True peak:/{t=1} t&&/Peak:/{tp=$2; t=0} END{printf "%s LUFS, %s dBTP", lufs, tp}'
}

kept() {  # the streams and what else of $1 is in $2
  local in=$1 out=$2 s
  s=$(ffprobe -v error -show_entries stream=codec_type:stream_disposition=attached_pic -of csv=p=0 "$out" |
    awk -F, '{ if ($2 == 1) c["cover"]++; else c[$1]++ } END { for (k in c) printf "%s%d %s", n++ ? ", " : "", c[k], k }')
  local tags chapters video
  tags=$(ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 "$out")
  chapters=$(ffprobe -v error -show_chapters -of csv=p=0 "$out" | wc -l)
  video=""
  if ffprobe -v error -select_streams V -show_entries stream=index -of csv=p=0 "$in" | grep -q .; then
    if [ "$(ffmpeg -nostdin -v error -i "$in" -map 0:V -c copy -f streamhash - | md5sum)" = \
         "$(ffmpeg -nostdin -v error -i "$out" -map 0:V -c copy -f streamhash - | md5sum)" ]; then
      video="; video packets identical"
    else
      video="; video packets differ"
    fi
  fi
  printf '%s; tags: %s; %s chapters%s' "$s" "${tags:-none}" "$chapters" "$video"
}

echo "| File | Program | Achieved (decoded) | Wall time | Kept |"
echo "|---|---|---|---|---|"
for f in talk.mp4 chapter.m4a; do
  ext=${f##*.}
  echo "| $f | input | $(measure "$f") | | $(kept "$f" "$f") |"
  t=$(best_time tamborix_run "$f" "tamborix.$ext")
  echo "| $f | tamborix level --target $target --true-peak $ceiling | $(measure "tamborix.$ext") | $t s | $(kept "$f" "tamborix.$ext") |"
  t=$(best_time loudnorm_run "$f" "loudnorm.$ext")
  echo "| $f | ffmpeg loudnorm, two passes, linear | $(measure "loudnorm.$ext") | $t s | $(kept "$f" "loudnorm.$ext") |"
done
