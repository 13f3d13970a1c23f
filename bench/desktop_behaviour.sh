#!/usr/bin/env bash
# Measures what users of a desktop leveler ask about, on material made by
# sox and espeak-ng, leveled by `tamborix level` (the same stream the
# desktop sink and microphone give, latency removed) and measured by
# ffmpeg's ebur128 filter (momentary M and short-term S loudness every
# 100 ms) and sox's stats:
#   pauses   music-like program, a 10 s pause of hiss (or digital silence),
#            program again: the pause's loudness in and out over time;
#   onset    20 s quiet, then loud: the output's peak and loudness right
#            after the onset against where it settles;
#   change   a loud track, then a quiet one: how long until the output's
#            short-term loudness is within 3 dB and 1 dB of where it settles;
#   speech   espeak-ng speech with room noise between sentences (mono, as
#            the leveled microphone), mode 2.
#
#   bench/desktop_behaviour.sh [BUILD_DIR [PLOT_DIR]]
#
# Prints markdown tables; with PLOT_DIR, writes the tool's plots (mode 1;
# speech mode 2) there. About 20 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
plots=${2:-}
tamborix=$build/tools/tamborix
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT
rate=48000

# --- Material ---------------------------------------------------------------
# Music-like program: pink noise with a slow tremolo, independent channels.
# sox -R: the same noise on every run.
program() {  # program OUT SECONDS PEAK_DB
  sox -R -V1 -n -r $rate -c 2 -b 32 -e floating-point "$1" synth "$2" pinknoise tremolo 1.3 50 gain -n "$3"
}
hiss() {  # hiss OUT SECONDS PEAK_DB
  sox -R -V1 -n -r $rate -c 2 -b 32 -e floating-point "$1" synth "$2" pinknoise gain -n "$3"
}
silence() { sox -R -V1 -n -r $rate -c 2 -b 32 -e floating-point "$1" synth "$2" sine 1000 vol 0; }

program "$work/p1.wav" 10 -6
program "$work/p2.wav" 10 -6
hiss "$work/hiss.wav" 30 -50
silence "$work/zero.wav" 30
sox -V1 "$work/p1.wav" "$work/hiss.wav" "$work/p2.wav" "$work/pauses-hiss.wav"
sox -V1 "$work/p1.wav" "$work/zero.wav" "$work/p2.wav" "$work/pauses-silence.wav"

program "$work/quiet.wav" 20 -36
silence "$work/quiet-silence.wav" 20
program "$work/loud.wav" 10 -3
sox -V1 "$work/quiet.wav" "$work/loud.wav" "$work/onset-quiet.wav"
sox -V1 "$work/quiet-silence.wav" "$work/loud.wav" "$work/onset-silence.wav"
# The hardest onset: steady pink noise peaking at -1 dBFS from its first
# sample, after silence.
hiss "$work/burst.wav" 10 -1
sox -V1 "$work/quiet-silence.wav" "$work/burst.wav" "$work/onset-burst.wav"

program "$work/track1.wav" 30 -3
program "$work/track2.wav" 60 -23
sox -V1 "$work/track1.wav" "$work/track2.wav" "$work/change.wav"

# Speech: sentences with 4 s gaps, room noise under it all, mono.
for i in 1 2 3 4 5; do
  espeak-ng -s 150 -w "$work/s$i.wav" "This is sentence number $i of the microphone test, spoken at a steady pace."
  sox -V1 "$work/s$i.wav" -r $rate -b 32 -e floating-point "$work/r$i.wav" gain -n -6 pad 0 4
done
sox -V1 "$work"/r[1-5].wav "$work/words.wav"
sox -R -V1 -n -r $rate -c 1 -b 32 -e floating-point "$work/room.wav" synth "$(soxi -D "$work/words.wav")" brownnoise gain -n -36
sox -V1 -m "$work/words.wav" "$work/room.wav" "$work/speech.wav"

# --- Measurements -------------------------------------------------------------
# ebur128 FILE: lines "t M S" every 100 ms.
ebur128() {
  ffmpeg -hide_banner -nostats -loglevel verbose -i "$1" -af ebur128=framelog=verbose -f null - 2>&1 |
    sed -n 's/.* t: *\([0-9.]*\) .* M: *\([-0-9.a-z]*\) S: *\([-0-9.a-z]*\) .*/\1 \2 \3/p'
}
# at FILE.lm SECONDS COLUMN(2=M, 3=S): the value nearest that time; below
# -70 LUFS (ebur128's nan or -1xx of digital silence) "silent".
at() {
  awk -v t="$2" -v c="$3" '{ d = $1 - t; if (d < 0) d = -d; if (best == "" || d < best) { best = d; v = $c } }
    END { if (v == "nan" || v + 0 < -70) printf "silent"; else printf "%.1f", v }' "$1"
}
peak() {  # peak FILE START LENGTH: sample peak dBFS of a stretch
  sox -V1 "$1" -n trim "$2" "$3" stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'
}
level() {  # level IN OUT MODE
  "$tamborix" level -q --no-report --mode "$3" "$1" "$2"
}

echo "### Pauses: program at $(at <(ebur128 "$work/p1.wav") 5 3) LUFS (S), a 30 s pause, program again"
echo
echo "| pause | mode | in: pause M | out: M at +1 s | +10 s | +29.5 s | out: program S before the pause / 3.5 s after it |"
echo "|---|---|---|---|---|---|---|"
for kind in hiss silence; do
  ebur128 "$work/pauses-$kind.wav" >"$work/in.lm"
  for mode in 0 1 2; do
    level "$work/pauses-$kind.wav" "$work/out.wav" "$mode"
    ebur128 "$work/out.wav" >"$work/out.lm"
    [ -n "$plots" ] && [ "$mode" = 1 ] && [ "$kind" = hiss ] && "$tamborix" level -q --mode 1 --plot "$plots/desktop-pauses-$kind.png" \
      "$work/pauses-$kind.wav" "$work/leveled.wav" >/dev/null
    echo "| $kind | $mode | $(at "$work/in.lm" 25 2) | $(at "$work/out.lm" 11 2) | $(at "$work/out.lm" 20 2) |" \
         "$(at "$work/out.lm" 39.5 2) | $(at "$work/out.lm" 9.9 3) / $(at "$work/out.lm" 43.5 3) |"
  done
done
echo

echo "### Loud onset after 20 s of quiet program or of digital silence (loud part at $(at <(ebur128 "$work/onset-quiet.wav") 29.9 3) LUFS S in; burst: steady noise at -1 dBFS peak after silence)"
echo
echo "| before | mode | out: S before | peak dBFS, first 50 ms | peak, 50-500 ms | M at +0.4 s | +1 s | +3 s | S settled (+9.9 s) |"
echo "|---|---|---|---|---|---|---|---|---|"
for kind in quiet silence burst; do
  ebur128 "$work/onset-$kind.wav" >"$work/in.lm"
  echo "| $kind (input) | | $(at "$work/in.lm" 19.9 3) | $(peak "$work/onset-$kind.wav" 20 0.05) |" \
       "$(peak "$work/onset-$kind.wav" 20.05 0.45) | $(at "$work/in.lm" 20.4 2) | $(at "$work/in.lm" 21 2) |" \
       "$(at "$work/in.lm" 23 2) | $(at "$work/in.lm" 29.9 3) |"
  for mode in 0 1 2; do
    level "$work/onset-$kind.wav" "$work/out.wav" "$mode"
    ebur128 "$work/out.wav" >"$work/out.lm"
    [ -n "$plots" ] && [ "$mode" = 1 ] && [ "$kind" = quiet ] && "$tamborix" level -q --mode 1 \
      --plot "$plots/desktop-onset.png" "$work/onset-$kind.wav" "$work/leveled.wav" >/dev/null
    echo "| $kind | $mode | $(at "$work/out.lm" 19.9 3) | $(peak "$work/out.wav" 20 0.05) | $(peak "$work/out.wav" 20.05 0.45) |" \
         "$(at "$work/out.lm" 20.4 2) | $(at "$work/out.lm" 21 2) | $(at "$work/out.lm" 23 2) | $(at "$work/out.lm" 29.9 3) |"
  done
done
echo

ebur128 "$work/change.wav" >"$work/in.lm"
echo "### Track change, loud to quiet (input $(at "$work/in.lm" 29.9 3) -> $(at "$work/in.lm" 89.9 3) LUFS S, a step of 20 dB)"
echo
echo "| mode | out: track 1 S | out: track 2 S settled (last 10 s) | S at +3 s | within 3 dB after | within 1 dB after |"
echo "|---|---|---|---|---|---|"
for mode in 0 1 2; do
  level "$work/change.wav" "$work/out.wav" "$mode"
  ebur128 "$work/out.wav" >"$work/out.lm"
  [ -n "$plots" ] && [ "$mode" = 1 ] && "$tamborix" level -q --mode 1 --plot "$plots/desktop-track-change.png" \
    "$work/change.wav" "$work/leveled.wav" >/dev/null
  # Settled: the mean S of the last 10 s; the time from the change (30 s,
  # plus the 3 s the short-term window needs to leave track 1) after which
  # S stays within the margin.
  awk -v change=30 '
    { t[NR] = $1; s[NR] = $3 }
    END {
      for (i = 1; i <= NR; i++) if (t[i] > t[NR] - 10) { sum += s[i]; n++ }
      settled = sum / n
      for (m = 3; m >= 1; m -= 2) {
        last = change
        for (i = 1; i <= NR; i++) if (t[i] > change + 3 && (s[i] - settled > m || settled - s[i] > m)) last = t[i]
        w[m] = last - change
      }
      printf "%.1f %.1f %.1f\n", settled, w[3], w[1]
    }' "$work/out.lm" >"$work/settle"
  read -r settled w3 w1 <"$work/settle"
  echo "| $mode | $(at "$work/out.lm" 29.9 3) | $settled | $(at "$work/out.lm" 33 3) | $w3 s | $w1 s |"
done
echo

ebur128 "$work/speech.wav" >"$work/in.lm"
level "$work/speech.wav" "$work/out.wav" 2
ebur128 "$work/out.wav" >"$work/out.lm"
[ -n "$plots" ] && "$tamborix" level -q --mode 2 --plot "$plots/desktop-microphone.png" \
  "$work/speech.wav" "$work/leveled.wav" >/dev/null
# The gaps: from 0.5 s after each sentence ends to 0.2 s before the next.
gaps=""
t=0
for i in 1 2 3 4; do
  t=$(awk -v a="$t" -v b="$(soxi -D "$work/r$i.wav")" 'BEGIN { print a + b }')
  gaps+="$(awk -v a="$t" 'BEGIN { printf "%.1f", a - 1 }') "
done
echo "### Microphone: speech with room noise, mode 2 (mono)"
echo
echo "| | speech S (mid-sentence 1) | room noise M at the end of gap 1 | gap 2 | gap 3 | gap 4 |"
echo "|---|---|---|---|---|---|"
row() {
  local out="| $1 | $(at "$2" 3.5 3) |"
  for g in $gaps; do out+=" $(at "$2" "$g" 2) |"; done
  echo "$out"
}
row in "$work/in.lm"
row out "$work/out.lm"
