// The `role` field of a channel's record: the one float both look-ahead
// delay stages read, in the two codings the record carries. The algorithm
// writes the first coding before each channel's first stage (phase 2) and
// the second before the second stage (phase 3); each stage reads only its
// own.
#ifndef TAMBORIX_ENGINE_STAGES_DELAY_ROLES_H
#define TAMBORIX_ENGINE_STAGES_DELAY_ROLES_H

#include "engine/engine_state.h"

// First stage (historyB): what the channel does with its group's envelope.
constexpr float kFirstRoleDelayOnly = -1.0f;  // the LFE: delayed, no envelope, no peak
constexpr float kFirstRoleWrite = 0.0f;       // first (or only) channel: writes the envelope
constexpr float kFirstRoleMerge = 1.0f;       // second channel of a pair: merges into it
// Roles 0.0 and 1.0 also measure the delayed block's peak.
constexpr bool FirstRoleMeasures(float role) {
  return role == kFirstRoleWrite || role == kFirstRoleMerge;
}

// Second stage (historyA): the engine channel itself. The first channel of
// each group writes its envelope, the second merges into it; the LFE is
// delayed only.
constexpr float SecondRoleOf(int channel) { return static_cast<float>(channel); }
constexpr float kSecondRoleDelayOnly = SecondRoleOf(kE5);
constexpr bool SecondRoleWrites(float role) {
  return role == SecondRoleOf(kE0) || role == SecondRoleOf(kE2) || role == SecondRoleOf(kE4) ||
         role == SecondRoleOf(kE6);
}
constexpr bool SecondRoleMerges(float role) {
  return role == SecondRoleOf(kE1) || role == SecondRoleOf(kE3) || role == SecondRoleOf(kE7);
}

#endif  // TAMBORIX_ENGINE_STAGES_DELAY_ROLES_H
