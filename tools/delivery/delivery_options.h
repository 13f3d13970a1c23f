// The delivery options of `level` and `measure` on the command line:
// --preset, --target, --true-peak, --no-limit, --strict, --warm-start.
#ifndef TAMBORIX_TOOLS_DELIVERY_DELIVERY_OPTIONS_H
#define TAMBORIX_TOOLS_DELIVERY_DELIVERY_OPTIONS_H

#include <functional>
#include <string>

#include "loudness/delivery/delivery.h"

namespace tamborix {

// Takes the delivery option `arg` if it is one (for `level`, or with
// `measure` the options measure knows), reading its value through `value`
// and refusing an attached one through `noValue`. Throws UsageError for a
// bad value. False when `arg` is not a delivery option.
bool TakeDeliveryOption(const std::string& arg, bool measure,
                        const std::function<std::string()>& value,
                        const std::function<void()>& noValue, DeliveryRequest* request);
// Checks the combination once all options are read. Throws UsageError.
void CheckDeliveryRequest(const DeliveryRequest& request);

}  // namespace tamborix

#endif  // TAMBORIX_TOOLS_DELIVERY_DELIVERY_OPTIONS_H
