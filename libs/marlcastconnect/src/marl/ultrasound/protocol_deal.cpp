#include "marl/ultrasound/protocol_deal.h"

#include <algorithm>

#include "marl/base/log/log_manager.h"
#include "marl/ultrasound/share_code_format.h"

namespace marl::business::ultrasound {

ProtocolDeal::ProtocolDeal() : m_logger(base::log::LogManager::GetCommonLogger("talk.ultrasound")) {}

void ProtocolDeal::Clear() { m_symbols.clear(); }

std::string ProtocolDeal::DealData(const int* symbols, int count) {
  if (symbols == nullptr || count < 1) return "";
  for (int i = 0; i < count; ++i) {
    if (symbols[i] != kSeparatorSymbol) m_symbols.push_back(symbols[i]);
  }
  const auto last = std::find(m_symbols.rbegin(), m_symbols.rend(), kStartSymbol);
  if (last == m_symbols.rend()) {
    m_symbols.clear();
    return "";
  }
  m_symbols.erase(m_symbols.begin(), std::prev(last.base()));
  if (m_symbols.size() < 2) return "";
  if (m_symbols[1] != 0) {
    m_symbols.clear();
    return "";
  }
  m_logger->Info("{} find version, start:{}, version:{}", "DealData", m_symbols[0], m_symbols[1]);
  if (m_symbols.size() < 3) return "";
  // A symbol without a value where a value is read ends the frame. Taken as
  // 0, a stray tone became a NUL character of the code or passed as a
  // checksum of 0, and a wrong room address was listed.
  const auto symbolError = [this](std::size_t position) {
    m_logger->Warn("{} symbol error, position:{}", "DealData", position);
    m_symbols.clear();
    return std::string();
  };
  const int length = SymbolValue(m_symbols[2]);
  if (length < 0) return symbolError(2);
  const std::size_t complete = static_cast<std::size_t>(length) + 4;
  if (m_symbols.size() < complete) return "";
  if (m_symbols.size() > complete) {
    m_logger->Warn("{} data length error, length:{}", "DealData", length);
    m_symbols.clear();
    return "";
  }
  int sum = 0;
  std::string code;
  for (std::size_t position = 3; position < complete - 1; ++position) {
    const int value = SymbolValue(m_symbols[position]);
    if (value < 0) return symbolError(position);
    sum += value;
    code += SymbolCharacter(m_symbols[position]);
  }
  const int checksum = SymbolValue(m_symbols[complete - 1]);
  if (checksum < 0) return symbolError(complete - 1);
  if (sum % 16 != checksum) {
    m_logger->Warn("{} checksum error, sum:{}, checksum:{}", "DealData", sum, checksum);
    m_symbols.clear();
    return "";
  }
  m_symbols.clear();
  return code;
}

}  // namespace marl::business::ultrasound
