// Test signals for the meter's tests: the EBU conformance tones built from
// their published descriptions, and programme material of our own.
#ifndef TAMBORIX_LOUDNESS_TESTS_SIGNALS_H
#define TAMBORIX_LOUDNESS_TESTS_SIGNALS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tamborix::meter_test {

// One stretch of a sine on every channel: its peak level per channel (dBFS,
// -inf for a silent channel) and its length.
struct Tone {
  std::vector<double> dbfs;
  double seconds;
};

// Interleaved frames of `tones` one after the other, a sine of `hz` whose
// phase runs on across the stretches.
std::vector<float> Tones(const std::vector<Tone>& tones, uint32_t rate, double hz = 1000);

// A sine at rate / divisor of peak `amplitude` starting at `degrees`, on
// both channels of a stereo signal. It fades in over its first 20 ms: a
// sine that starts at full level is a step, and any band-limited
// reconstruction of a step overshoots (by 0.4 dB for case 17's), which is
// the step's true peak and not the tone's.
std::vector<float> PeakTone(uint32_t rate, double divisor, double amplitude, double degrees,
                            double seconds);

enum class Material { kSpeech, kMusic, kNoise, kStretches };

// Pseudo-random programme material (a fixed seed per call): speech-like
// bursts of shaped noise with pauses, music-like chords with a moving
// level, pink-ish noise, or stretches of tones and noise that start and stop
// at once (steps, whose true peaks between samples interpolators read
// differently); each channel its own mix and level.
std::vector<float> Programme(Material kind, int channels, uint32_t rate, double seconds,
                             uint32_t seed);
std::string MaterialName(Material kind);

}  // namespace tamborix::meter_test

#endif  // TAMBORIX_LOUDNESS_TESTS_SIGNALS_H
