// The WebAssembly module's exports of the project's loudness meter
// (loudness/meter/meter.h), for levelBuffer's report. Every failure is a
// MeterError code (0 for none).
#include <cstdint>
#include <new>

#include "loudness/meter/meter.h"

using tamborix::meter::Meter;
using tamborix::meter::MeterError;
using tamborix::meter::MeterReading;

#define TBX_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

namespace {

int32_t Code(MeterError e) { return static_cast<int32_t>(e); }

}  // namespace

// A meter, not yet open; null without memory.
TBX_EXPORT(tbx_meter_new) Meter* TbxMeterNew() { return new (std::nothrow) Meter(); }
TBX_EXPORT(tbx_meter_delete) void TbxMeterDelete(Meter* meter) { delete meter; }

TBX_EXPORT(tbx_meter_open) int32_t TbxMeterOpen(Meter* meter, int32_t channels, uint32_t rate) {
  return Code(meter->Open(channels, rate));
}

TBX_EXPORT(tbx_meter_add) int32_t TbxMeterAdd(Meter* meter, const float* interleaved, int32_t frames) {
  return Code(meter->Add(interleaved, frames));
}

// The reading as doubles, in this order: frames, integrated, range,
// momentary maximum, short-term maximum, sample peak, true peak,
// non-finite samples, the first one's index.
constexpr int kReadingFields = 9;
TBX_EXPORT(tbx_meter_read) int32_t TbxMeterRead(const Meter* meter, double* out) {
  MeterReading r;
  const MeterError e = meter->Read(&r);
  if (e != MeterError::kNone) return Code(e);
  const double fields[kReadingFields] = {
      static_cast<double>(r.frames), r.integrated, r.range, r.momentaryMax, r.shortTermMax,
      r.samplePeak, r.truePeak, static_cast<double>(r.nonFinite),
      static_cast<double>(r.firstNonFinite)};
  for (int k = 0; k < kReadingFields; ++k) out[k] = fields[k];
  return 0;
}

TBX_EXPORT(tbx_meter_steps) double TbxMeterSteps(const Meter* meter) {
  return static_cast<double>(meter->Steps());
}

TBX_EXPORT(tbx_meter_short_term) double TbxMeterShortTerm(const Meter* meter, double step) {
  return meter->ShortTermAt(static_cast<int64_t>(step));
}

// The sentence for a MeterError code, as a C string in the module's memory.
TBX_EXPORT(tbx_meter_error) const char* TbxMeterError(int32_t code) {
  return tamborix::meter::DescribeMeterError(static_cast<MeterError>(code));
}
