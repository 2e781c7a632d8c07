#pragma once
// The USB link library's log lines into the framework's log.

#include <cstddef>

namespace marl::dpx_hid::hid_impl {

inline constexpr std::size_t kUsblinkLineLimit = 1024;

// Installs the sink (threshold 6, no time stamp) / removes it.
void InitUsblink();
void UninitUsblink();
// The sink: every level at info, texts longer than the limit cut to it.
void UsblinkLogSink(int level, const char* text, unsigned long length);

}  // namespace marl::dpx_hid::hid_impl
