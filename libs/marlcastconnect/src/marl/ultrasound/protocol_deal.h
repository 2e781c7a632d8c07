#pragma once

// Joins the decoder's symbol deliveries into frames (see
// share_code_format.h) and hands out the text of each complete, valid one.
// Symbols are kept between deliveries; separators are dropped on arrival.
// Neither the symbols nor a result is ever logged: they carry a room's code.

#include <memory>
#include <string>
#include <vector>

namespace marl::base::log {
class Logger;
}

namespace marl::business::ultrasound {

class ProtocolDeal {
 public:
  ProtocolDeal();

  // The code of a frame completed by this delivery, or "".
  std::string DealData(const int* symbols, int count);
  void Clear();

  const std::vector<int>& Symbols() const { return m_symbols; }

 private:
  std::vector<int> m_symbols;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::ultrasound
