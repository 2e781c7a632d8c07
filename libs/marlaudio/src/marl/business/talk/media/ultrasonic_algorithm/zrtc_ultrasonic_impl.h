#pragma once

// The RTC engine's ultrasonic encoder and decoder behind the engine
// manager's USND operations. The decoder runs on the capture thread while the
// module may exit on the logic executor: both are shared holders copied per
// call, destroyed when the last user lets go.

#include <cstdint>
#include <memory>
#include <mutex>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/signal.h"
#include "marl/ultrasonic_algorithm/ultrasonic_types.h"
#include "zrtc/ultrasonic.h"

namespace marl::business::talk::media::ultrasonic_algorithm {

using marl::ultrasonic_algorithm::DualFreInfo;
using marl::ultrasonic_algorithm::UltrasonicConfig;

class ZrtcUltrasonicImpl : public zrtc::IUltrasonicDecodedSink,
                           public std::enable_shared_from_this<ZrtcUltrasonicImpl> {
 public:
  // Decoded values, on the decoding thread.
  marl::base::threading::Signal<void(int*, int)> onFrequencyData;

  ZrtcUltrasonicImpl();
  ~ZrtcUltrasonicImpl() override;

  bool UsndInit();
  bool UsndExit();
  bool UsndEncoder(int16_t* out, const float* frequencies, int count);
  bool UsndDualFreEncoder(int16_t* out, const DualFreInfo* pairs, int count);
  // Reads one frame of the decoder's frame size.
  bool UsndDecoder(const int16_t* frame);
  int SetUsndEncoderConfig(const UltrasonicConfig& config);
  UltrasonicConfig GetUsndEncoderConfig();
  int SetUsndDecoderConfig(const UltrasonicConfig& config);
  UltrasonicConfig GetUsndDecoderConfig();
  int GetUsndEncoderAudioLength(int symbols);

  // The engine record of a configuration: counts clamped to the record (20
  // frequencies, 50 pairs) and to the lists, with a warning.
  static zrtc::UsndConfig ToEngineConfig(const UltrasonicConfig& config, marl::base::log::Logger* logger);

  int32_t OnDecodedData(int32_t* values, int32_t count) override;

 private:
  std::shared_ptr<zrtc::UltrasonicEncoder> Encoder() const;
  std::shared_ptr<zrtc::UltrasonicDecoder> Decoder() const;

  mutable std::mutex m_mutex;
  std::shared_ptr<zrtc::UltrasonicEncoder> m_encoder;
  std::shared_ptr<zrtc::UltrasonicDecoder> m_decoder;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

}  // namespace marl::business::talk::media::ultrasonic_algorithm
