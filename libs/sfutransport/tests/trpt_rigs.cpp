#include "trpt_rigs.h"

namespace sfutest {

FakeTimer::~FakeTimer() {
  if (platform->timer == this) platform->timer = nullptr;
}

std::string Payload(int n, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((n * 131 + i * 11 + 5) & 0xFF);
  return s;
}

std::string HexOf(const std::string& s) { return ToHex(Bytes(s.begin(), s.end())); }

}  // namespace sfutest
