#include "marl/ultrasound/share_code_format.h"

#include <cstring>

#include "marl/base/log/log_manager.h"

namespace marl::business::ultrasound {

const std::array<marl::ultrasonic_algorithm::DualFreInfo, kToneCount>& ToneTable() {
  static const std::array<marl::ultrasonic_algorithm::DualFreInfo, kToneCount> table{{
      {19000, 0}, {19100, 0}, {19200, 0}, {19300, 0}, {19400, 0}, {19500, 0}, {19600, 0},
      {19700, 0}, {19800, 0}, {19900, 0}, {20000, 0}, {20100, 0}, {20200, 0}, {19000, 19900},
      {19000, 19800}, {19100, 19900}, {19000, 19700}, {19100, 19800}, {19200, 19900},
  }};
  return table;
}

std::vector<marl::ultrasonic_algorithm::DualFreInfo> ToneTableVector() {
  return {ToneTable().begin(), ToneTable().end()};
}

marl::ultrasonic_algorithm::UltrasonicConfig ToneConfig(float amplitude, int dataRate, int frameSize, int sampleRate) {
  marl::ultrasonic_algorithm::UltrasonicConfig config;
  config.amplitude = amplitude;
  config.dataRate = dataRate;
  config.frameSize = frameSize;
  config.sampleRate = sampleRate;
  config.dualFreqNumber = kToneCount;
  config.dualFreq = ToneTableVector();
  return config;
}

int SymbolValue(int symbol) {
  if (symbol >= 0 && symbol <= 9) return symbol;
  if (symbol >= 13 && symbol <= 18) return symbol - 3;
  return -1;
}

char SymbolCharacter(int symbol) {
  const int value = SymbolValue(symbol);
  return value < 0 ? '\0' : "0123456789abcdef"[value];
}

namespace {

int Nibble(char c) {
  const char* found = c == '\0' ? nullptr : std::strchr(kCodeAlphabet, c);
  return found ? static_cast<int>(found - kCodeAlphabet) : 15;
}

}  // namespace

std::string IPBase16Decode(const std::string& code) {
  auto logger = base::log::LogManager::GetCommonLogger("talk.ultrasound");
  if (code.size() != kCodeLength) {
    logger->Warn("{} code size is not 9", "IPBase16Decode");
    return "";
  }
  const int mask = Nibble(code[0]) * 17;
  std::string address;
  for (int j = 1; j <= 4; ++j) {
    const int octet = ((Nibble(code[2 * j - 1]) * 16 + Nibble(code[2 * j])) ^ mask) & 0xff;
    if (j > 1) address += '.';
    address += std::to_string(octet);
  }
  logger->Info("IPBase16Decode result:{}", address);
  return address;
}

std::vector<float> EncodeShareKey(const std::string& key) {
  std::vector<float> tones{20000, 20100, 19000.0f + 100.0f * static_cast<float>(key.size()), 20100};
  int sum = 0;
  for (char c : key) {
    if (c < '0' || c > '9') continue;
    tones.push_back(19000.0f + 100.0f * static_cast<float>(c - '0'));
    sum += c - '0';
  }
  tones.push_back(20200);
  tones.push_back(19000.0f + 100.0f * static_cast<float>(sum % 10));
  return tones;
}

}  // namespace marl::business::ultrasound
