#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace marl::base::algorithm {

// A dotted version ("1.10.2") compared component by component as numbers;
// a component reads as its leading digits (none: 0) and missing trailing
// components count as 0, so "" equals "0" and "1.2" equals "1.2.0".
class Version {
 public:
  explicit Version(std::string_view text) {
    while (true) {
      uint64_t value = 0;
      size_t at = 0;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(text[at] - '0');
      }
      m_parts.push_back(value);
      const size_t dot = text.find('.');
      if (dot == std::string_view::npos) break;
      text.remove_prefix(dot + 1);
    }
    while (!m_parts.empty() && m_parts.back() == 0) m_parts.pop_back();
  }

  friend std::strong_ordering operator<=>(const Version& a, const Version& b) { return a.m_parts <=> b.m_parts; }
  friend bool operator==(const Version& a, const Version& b) { return a.m_parts == b.m_parts; }

 private:
  std::vector<uint64_t> m_parts;
};

}  // namespace marl::base::algorithm
