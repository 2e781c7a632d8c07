#pragma once

#include "marl/base/marlbase_export.h"

namespace marl::base::platform {

// The largest maximum frequency of the computer's processors in MHz, from
// /sys/devices/system/cpu/cpu*/cpufreq/cpuinfo_max_freq; 0 when no processor
// reports one (then the warning "CPU maximum frequency is not available" is
// logged once per process). Never estimated from other sources. Thread-safe.
MARLBASE_EXPORT int GetCpuMaxFrequency();

// The number of processors online (sysconf(_SC_NPROCESSORS_ONLN)), at least 1.
MARLBASE_EXPORT int GetCpuCounts();

}  // namespace marl::base::platform
