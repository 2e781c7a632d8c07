#include "marl/business/talk/media/ultrasonic_algorithm/zrtc_ultrasonic_impl.h"

#include <algorithm>
#include <cstring>

namespace marl::business::talk::media::ultrasonic_algorithm {

ZrtcUltrasonicImpl::ZrtcUltrasonicImpl()
    : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.audio.zrtc_ultrasonic")) {}

ZrtcUltrasonicImpl::~ZrtcUltrasonicImpl() = default;

std::shared_ptr<zrtc::UltrasonicEncoder> ZrtcUltrasonicImpl::Encoder() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_encoder;
}

std::shared_ptr<zrtc::UltrasonicDecoder> ZrtcUltrasonicImpl::Decoder() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_decoder;
}

bool ZrtcUltrasonicImpl::UsndInit() {
  m_logger->Info("usnd init");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_encoder) {
      m_encoder = std::shared_ptr<zrtc::UltrasonicEncoder>(zrtc::UltrasonicEncoder::Create(), [](auto* encoder) {
        if (encoder != nullptr) zrtc::UltrasonicEncoder::Destroy(encoder);
      });
    }
    if (!m_decoder) {
      m_decoder = std::shared_ptr<zrtc::UltrasonicDecoder>(zrtc::UltrasonicDecoder::Create(this), [](auto* decoder) {
        if (decoder != nullptr) zrtc::UltrasonicDecoder::Destroy(decoder);
      });
    }
  }
  m_logger->Info("usnd init end");
  return true;
}

bool ZrtcUltrasonicImpl::UsndExit() {
  m_logger->Info("usnd exit");
  std::shared_ptr<zrtc::UltrasonicEncoder> encoder;
  std::shared_ptr<zrtc::UltrasonicDecoder> decoder;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    encoder.swap(m_encoder);
    decoder.swap(m_decoder);
  }
  // A decode running on the capture thread keeps its copy until it ends.
  encoder.reset();
  decoder.reset();
  m_logger->Info("usnd exit end");
  return true;
}

bool ZrtcUltrasonicImpl::UsndEncoder(int16_t* out, const float* frequencies, int count) {
  auto encoder = Encoder();
  if (!encoder) {
    m_logger->Warn("{} USND not initialized ", "UsndEncoder");
    return false;
  }
  if (encoder->Encode(out, frequencies, count) != 0) {
    m_logger->Warn("USND encode failed");
    return false;
  }
  m_logger->Info("USND encode successfully");
  return true;
}

bool ZrtcUltrasonicImpl::UsndDualFreEncoder(int16_t* out, const DualFreInfo* pairs, int count) {
  auto encoder = Encoder();
  if (!encoder) {
    m_logger->Warn("{} USND not initialized ", "UsndDualFreEncoder");
    return false;
  }
  std::vector<zrtc::UsndDualFreq> engine(static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < engine.size(); ++i) engine[i] = {pairs[i].frequencyLow, pairs[i].frequencyHigh};
  if (encoder->EncodeDualFrequency(out, engine.data(), count) != 0) {
    m_logger->Warn("USND freEncode failed");
    return false;
  }
  m_logger->Info("USND freEncode successfully");
  return true;
}

bool ZrtcUltrasonicImpl::UsndDecoder(const int16_t* frame) {
  auto decoder = Decoder();
  if (!decoder) {
    m_logger->Warn("{} USND not initialized ", "UsndDecoder");
    return false;
  }
  if (decoder->Decode(frame) != 0) {
    m_logger->Warn("USND decode failed");
    return false;
  }
  m_logger->Debug("USND decode successfully");
  return true;
}

zrtc::UsndConfig ZrtcUltrasonicImpl::ToEngineConfig(const UltrasonicConfig& config, marl::base::log::Logger* logger) {
  zrtc::UsndConfig out;
  std::memset(&out, 0, sizeof(out));
  const int frequencies = std::clamp(config.frequencyNumber, 0, std::min<int>(20, int(config.frequency.size())));
  const int pairs = std::clamp(config.dualFreqNumber, 0, std::min<int>(50, int(config.dualFreq.size())));
  if ((frequencies != config.frequencyNumber || pairs != config.dualFreqNumber) && logger != nullptr) {
    logger->Warn("ultrasonic configuration clamped: frequencies {} -> {}, pairs {} -> {}", config.frequencyNumber,
                 frequencies, config.dualFreqNumber, pairs);
  }
  out.frequencyNumber = frequencies;
  for (int i = 0; i < frequencies; ++i) out.frequency[i] = config.frequency[static_cast<size_t>(i)];
  out.amplitude = config.amplitude;
  out.dataRate = config.dataRate;
  out.frameSize = config.frameSize;
  out.sampleRate = config.sampleRate;
  out.dualFreqNumber = pairs;
  for (int i = 0; i < pairs; ++i) {
    out.dualFreq[i] = {config.dualFreq[static_cast<size_t>(i)].frequencyLow,
                       config.dualFreq[static_cast<size_t>(i)].frequencyHigh};
  }
  return out;
}

namespace {

UltrasonicConfig FromEngineConfig(const zrtc::UsndConfig& engine) {
  UltrasonicConfig out;
  out.frequencyNumber = engine.frequencyNumber;
  out.amplitude = engine.amplitude;
  out.dataRate = engine.dataRate;
  out.frameSize = engine.frameSize;
  out.sampleRate = engine.sampleRate;
  out.dualFreqNumber = engine.dualFreqNumber;
  return out;
}

}  // namespace

int ZrtcUltrasonicImpl::SetUsndEncoderConfig(const UltrasonicConfig& config) {
  auto encoder = Encoder();
  if (!encoder) {
    m_logger->Warn("{} USND not initialized", "SetUsndEncoderConfig");
    return -1;
  }
  const auto engine = ToEngineConfig(config, m_logger.get());
  const int result = encoder->SetConfig(&engine);
  m_logger->Info("USND encoder set_config ret:{}", result);
  return result;
}

UltrasonicConfig ZrtcUltrasonicImpl::GetUsndEncoderConfig() {
  auto encoder = Encoder();
  if (!encoder) {
    m_logger->Warn("{} USND not initialized", "GetUsndEncoderConfig");
    return {};
  }
  zrtc::UsndConfig engine;
  std::memset(&engine, 0, sizeof(engine));
  const int result = encoder->GetConfig(&engine);
  m_logger->Info("USND encoder get_config ret:{}", result);
  return FromEngineConfig(engine);
}

int ZrtcUltrasonicImpl::SetUsndDecoderConfig(const UltrasonicConfig& config) {
  auto decoder = Decoder();
  if (!decoder) {
    m_logger->Warn("{} USND not initialized", "SetUsndDecoderConfig");
    return -1;
  }
  const auto engine = ToEngineConfig(config, m_logger.get());
  const int result = decoder->SetConfig(&engine);
  m_logger->Info("USND decoder set_config ret:{}", result);
  return result;
}

UltrasonicConfig ZrtcUltrasonicImpl::GetUsndDecoderConfig() {
  auto decoder = Decoder();
  if (!decoder) {
    m_logger->Warn("{} USND not initialized", "GetUsndDecoderConfig");
    return {};
  }
  zrtc::UsndConfig engine;
  std::memset(&engine, 0, sizeof(engine));
  const int result = decoder->GetConfig(&engine);
  m_logger->Info("USND decoder get_config ret:{}", result);
  return FromEngineConfig(engine);
}

int ZrtcUltrasonicImpl::GetUsndEncoderAudioLength(int symbols) {
  auto encoder = Encoder();
  if (!encoder) return 0;
  const int result = encoder->GetAudioLength(symbols);
  m_logger->Info("USND encoder get_audio_length ret:{}", result);
  return result;
}

int32_t ZrtcUltrasonicImpl::OnDecodedData(int32_t* values, int32_t count) {
  m_logger->Info("{} data_len:{}", "OnDecodedData", count);
  for (int32_t i = 0; values != nullptr && i < count; ++i) m_logger->Info("{} data:{}", "OnDecodedData", values[i]);
  onFrequencyData(values, count);
  return 0;
}

}  // namespace marl::business::talk::media::ultrasonic_algorithm
