/*
 * Reads the delivery options from the command line into a DeliveryRequest, one argument at a time,
 * and afterwards checks that they go together. The check is a separate step because --strict may
 * come before the --target it depends on. Bad input is reported by throwing UsageError in both
 * steps.
 */
#include "tools/delivery/delivery_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/errors.h"

namespace tamborix {

namespace {

double ParseNumber(const std::string& option, const std::string& text, double lowest,
                   double highest, const std::string& unit) {
  char range[96];
  std::snprintf(range, sizeof range, "; accepted: %g to %g %s", lowest, highest, unit.c_str());
  // strtod sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be one number: "-14x" stops at the x, and "nan" or "inf", which strtod
  // accepts, fail the finite test.
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE ||
      !std::isfinite(value)) {
    throw UsageError(option + " " + text + ": not a number" + range);
  }
  if (value < lowest || value > highest) throw UsageError(option + " " + text + ": out of range" + range);
  return value;
}

}  // namespace

bool TakeDeliveryOption(const std::string& arg, bool measure,
                        const std::function<std::string()>& value,
                        const std::function<void()>& noValue, DeliveryRequest* request) {
  if (arg == "--preset") {
    const std::string name = value();
    FindPreset(name);
    request->preset = name;
  } else if (arg == "--target") {
    request->targetLufs =
        ParseNumber(arg, value(), kLowestTargetLufs, kHighestTargetLufs, "LUFS");
  } else if (arg == "--true-peak") {
    request->ceilingDbtp =
        ParseNumber(arg, value(), kLowestCeilingDbtp, kHighestCeilingDbtp, "dBTP");
  } else if (arg == "--no-limit" && !measure) {
    noValue();
    request->noLimit = true;
  } else if (arg == "--strict" && !measure) {
    noValue();
    request->strict = true;
  } else if (arg == "--warm-start" && !measure) {
    request->warmStartSeconds = ParseNumber(arg, value(), 0.0, kLongestWarmStartSeconds, "s");
  } else {
    return false;
  }
  return true;
}

void CheckDeliveryRequest(const DeliveryRequest& request) {
  // NaN marks a number that was not given, since 0 could be a real one. A warm start alone does
  // not count as asking for delivery.
  const bool asked =
      !request.preset.empty() || !std::isnan(request.targetLufs) || !std::isnan(request.ceilingDbtp);
  if (asked) return;
  if (request.noLimit) throw UsageError("--no-limit needs --target, --true-peak or --preset");
  if (request.strict) throw UsageError("--strict needs --target, --true-peak or --preset");
}

}  // namespace tamborix
