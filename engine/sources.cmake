# The engine's sources, one list for every build of them: the product's
# library (engine/CMakeLists.txt), its scalar copies and the i386 project of
# the bit-identity tests (tests/oracle/i386). Paths relative to engine/.
set(tamborix_engine_sources
  setup/defaults.cpp
  setup/parameters.cpp
  setup/length_design.cpp
  setup/rate_tables.cpp
  setup/rate_setup.cpp
  stages/power_law.cpp
  stages/block_peak.cpp
  stages/first_delay.cpp
  stages/second_delay.cpp
  stages/normalizer.cpp
  stages/decimator.cpp
  stages/band_filter.cpp
  stages/loudness_target.cpp
  stages/hit_smoother.cpp
  stages/leveler_gain.cpp
  control/activity.cpp
  control/block_path.cpp
  control/normalize_groups.cpp
  control/delay_channels.cpp
  control/analyse_groups.cpp
  control/level_block.cpp
  control/block_frame.cpp
  control/group_gain.cpp
  kernels/band_chains_sse2.cpp
  kernels/kernel_choice.cpp
)

# The clear form of the block path (engine/reference/): the stages and the
# block control as they read before any of them was optimised, in namespace
# oracle. Never part of the product; the bit-identity tests, the benchmarks
# and the i386 project build it from this list and link it beside whichever
# build of the engine they hold to it.
set(tamborix_reference_sources
  reference/stages/power_law.cpp
  reference/stages/block_peak.cpp
  reference/stages/first_delay.cpp
  reference/stages/second_delay.cpp
  reference/stages/normalizer.cpp
  reference/stages/decimator.cpp
  reference/stages/band_filter.cpp
  reference/stages/loudness_target.cpp
  reference/stages/hit_smoother.cpp
  reference/stages/leveler_gain.cpp
  reference/control/activity.cpp
  reference/control/level_block.cpp
  reference/control/block_frame.cpp
)
