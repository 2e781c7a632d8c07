/*
 * Turns an address and a key into a repeated sequence of tone symbols and writes it as a WAV file.
 * IPBase16Encode makes the code, RoomFrame wraps it into a frame, RoomAir repeats the frame, and
 * RenderWithSox or RenderWithEncoder turns the result into sound. Both renderers take their
 * frequencies from SymbolTones, so they share one tone table. An AudioLibraryEncoder has to be
 * loaded first and stay alive while its encoder is in use, because its destructor stops the
 * modules.
 */
#include "beamora/testing/ultrasound_room.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "beamora/testing/command.h"
#include "beamora/testing/module_fakes/library_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"
#include "marl/ultrasound/share_code_format.h"
#include "zrtc/ultrasonic.h"  // the symbol timing rendered here

namespace beamora::testing::ultrasound_room {

namespace {

namespace format = marl::business::ultrasound;

// The symbol of a digit value 0-15.
int DigitSymbol(int value) { return value < 10 ? value : value + 3; }

// Letters count only in lower case: 'a' gives 10 and 'f' gives 15, while 'A' or any other
// character gives -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Keeps at most six significant digits and drops trailing zeros: 1234.567 becomes 1234.57 and
// 18000.0 becomes 18000.
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

std::string IPBase16Encode(const std::string& ip, int key) {
  in_addr address{};
  if (key < 0 || key > 15 || ::inet_pton(AF_INET, ip.c_str(), &address) != 1) return {};
  // inet_pton stores network byte order, so octets[0] is the first printed octet on any host.
  const auto* octets = reinterpret_cast<const unsigned char*>(&address.s_addr);
  // The key fills both halves, so one XOR covers a whole octet: key 5 gives 0x55, and octet 192
  // (0xC0) becomes 0x95, written as the characters for 9 and 5.
  const int mask = key | (key << 4);
  std::string code(1, format::kCodeAlphabet[key]);
  for (int i = 0; i < 4; ++i) {
    const int value = octets[i] ^ mask;
    code += format::kCodeAlphabet[value >> 4];
    code += format::kCodeAlphabet[value & 15];
  }
  return code;
}

// Digit values 10 to 15 move up to symbols 13 to 18, which keeps them apart from the framing
// symbols 10, 11 and 12. A nine-character code gives 13 symbols: start, version, length, nine data
// symbols and the checksum.
std::vector<int> RoomFrame(const std::string& code, const FrameOptions& options) {
  std::vector<int> frame{format::kStartSymbol, DigitSymbol(options.version),
                         DigitSymbol(options.length >= 0 ? options.length : static_cast<int>(code.size()))};
  int sum = 0;
  for (char c : code) {
    // The code's characters travel as the hex digits they are.
    const int value = HexValue(c);
    sum += value;
    frame.push_back(DigitSymbol(value));
  }
  // Index 3 is the first data symbol. The sum still holds the value of the character replaced
  // here, so the checksum stays that of the intact code.
  if (options.dataSymbol12 && frame.size() > 3) frame[3] = format::kEndSymbol;
  // Data values adding up to 61 give 61 % 16 = 13, sent as symbol 16; with badChecksum it is 14,
  // sent as symbol 17.
  frame.push_back(DigitSymbol((sum + (options.badChecksum ? 1 : 0)) % 16));
  return frame;
}

std::vector<int> RoomAir(const std::vector<int>& frame, int repeats) {
  std::vector<int> air;
  for (int r = 0; r < repeats; ++r) {
    for (int symbol : frame) {
      // Compares with the last symbol of the whole sequence, so frame boundaries are covered too:
      // 5, 5, 5 becomes 5, 11, 5, 11, 5.
      if (!air.empty() && air.back() == symbol) air.push_back(format::kSeparatorSymbol);
      air.push_back(symbol);
    }
  }
  return air;
}

std::pair<float, float> SymbolTones(int symbol) {
  const auto& entry = format::ToneTable().at(static_cast<std::size_t>(symbol));
  return {entry.frequencyLow, entry.frequencyHigh};
}

std::vector<std::string> SoxSymbolCommand(int symbol, const std::string& file, int sampleRate, int dataRate) {
  // At 15 symbols a second, 48000 Hz gives 3200 samples, and 16000 Hz rounds 1066.67 to 1067. The
  // "s" suffix makes sox count samples instead of seconds.
  const long samples = std::lround(static_cast<double>(sampleRate) / dataRate);
  const std::string length = std::to_string(samples) + "s";
  const auto [low, high] = SymbolTones(symbol);
  std::vector<std::string> command{"sox", "-n", "-r", std::to_string(sampleRate), "-c", "1", "-b", "16", file,
                                   "synth", length, "sine", FormatNumber(low)};
  // A second synth of the same length mixes its tone in: the pair shares the
  // level.
  if (high > 0) command.insert(command.end(), {"synth", length, "sine", "mix", FormatNumber(high)});
  command.insert(command.end(), {"vol", "0.15", "fade", "h", "0.005", length, "0.005"});
  return command;
}

bool RenderWithSox(const std::vector<int>& symbols, const std::string& out, int sampleRate, int dataRate,
                   std::string* error) {
  const auto folder = std::filesystem::path(out).parent_path();
  // Holds one file per distinct symbol, while the join lists a file once per occurrence: symbols
  // 10, 0, 9, 0 take three tone runs and four inputs.
  std::map<int, std::string> runs;
  std::vector<std::string> concatenate{"sox"};
  for (int symbol : symbols) {
    auto [it, added] = runs.emplace(symbol, (folder / ("usnd_symbol_" + std::to_string(symbol) + ".wav")).string());
    if (added) {
      const auto made = RunCommand(SoxSymbolCommand(symbol, it->second, sampleRate, dataRate));
      if (made.exitCode != 0) {
        if (error) *error = "sox tone: " + made.output;
        return false;
      }
    }
    concatenate.push_back(it->second);
  }
  concatenate.push_back(out);
  const auto joined = RunCommand(concatenate);
  // Done before the exit code of the join is checked, so the tone files go away even when the join
  // failed.
  for (const auto& [symbol, file] : runs) std::filesystem::remove(file);
  if (joined.exitCode != 0) {
    if (error) *error = "sox concatenation: " + joined.output;
    return false;
  }
  return true;
}

AudioLibraryEncoder::~AudioLibraryEncoder() {
  // Stops in the reverse of the start order, so the module started last is stopped first.
  for (auto it = m_started.rbegin(); it != m_started.rend(); ++it) (*it)->OnStop();
}

bool AudioLibraryEncoder::Load(const char* libraryPath, std::string* error) {
  m_started = FileModulesOfLibrary(libraryPath, error, [](const marl::base::module::ComponentModuleEntry& entry) {
    // The text of a type name is implementation-defined and often mangled, so the filter searches
    // for the class name inside it instead of comparing the whole.
    const std::string name = entry.type.name();
    return name.find("AudioEngineManager") != std::string::npos ||
           name.find("UltrasonicAlgorithm") != std::string::npos;
  });
  // It takes both modules or none. The list is emptied before OnStart has run, so the destructor
  // does not stop modules that were not started. A message already in `error` is kept, and `error`
  // must not be null.
  if (m_started.size() != 2) {
    if (error->empty()) *error = "the audio library registers no engine manager or ultrasonic module";
    m_started.clear();
    return false;
  }
  for (auto& module : m_started) module->OnStart();
  return true;
}

std::shared_ptr<marl::ultrasonic_algorithm::UltrasonicAlgorithm> AudioLibraryEncoder::Algorithm() const {
  if (m_started.empty()) return nullptr;
  return marl::base::module::ModuleManager::GetInstance()
      ->TryGet<marl::ultrasonic_algorithm::UltrasonicAlgorithm>()
      .lock();
}

std::vector<short> EncodeWithEncoder(marl::ultrasonic_algorithm::UltrasonicAlgorithm& encoder,
                                     const std::vector<int>& symbols, int sampleRate, int dataRate,
                                     std::string* error) {
  // The encoder has to be configured before DualFreEncoder runs, and any nonzero result counts as
  // a refusal. At 48000 Hz the frame length passed is 480 samples.
  if (encoder.SetEncoderConfig(format::ToneConfig(0.15f, dataRate, sampleRate / 100, sampleRate)) != 0) {
    *error = "the encoder refused its configuration";
    return {};
  }
  std::vector<marl::ultrasonic_algorithm::DualFreInfo> pairs;
  for (int symbol : symbols) {
    const auto [low, high] = SymbolTones(symbol);
    pairs.push_back({low, high});
  }
  auto samples = encoder.DualFreEncoder(pairs);
  if (samples.empty()) *error = "the encoder gave no samples";
  return samples;
}

bool RenderWithEncoder(marl::ultrasonic_algorithm::UltrasonicAlgorithm& encoder, const std::vector<int>& symbols,
                       const std::string& out, int sampleRate, int dataRate, std::string* error) {
  const auto samples = EncodeWithEncoder(encoder, symbols, sampleRate, dataRate, error);
  if (samples.empty()) return false;
  try {
    marl::WavWriter writer(out, sampleRate, 1, marl::WavWriter::SampleFormat::kInt16);
    writer.WriteAudio(samples.data(), samples.size());
    // Finalize stays inside the try, so a std::exception thrown while finishing the file also ends
    // in false and a message.
    writer.Finalize();
  } catch (const std::exception& e) {
    *error = std::string("writing ") + out + ": " + e.what();
    return false;
  }
  return true;
}

}  // namespace beamora::testing::ultrasound_room
