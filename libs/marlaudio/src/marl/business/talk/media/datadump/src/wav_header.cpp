#include "marl/business/talk/media/datadump/wav_header.h"

#include <cstring>
#include <limits>

#include "marl/base/algorithm/byte_order.h"
#include "marl/base/exception/marl_check.h"
#include "marl/base/log/log_manager.h"

namespace marl {

namespace {

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger("marl.audio.data_dump"); }

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Get32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Skips chunks until `id`; its size in `size`. Odd sizes carry a pad byte.
bool FindChunk(WavHeaderReader* readable, const char* id, uint32_t* size) {
  MARL_CHECK_EQ(std::strlen(id), 4u);
  uint8_t header[8];
  while (readable->ReadBytes(header, 8) == 8) {
    const uint32_t chunkSize = Get32(header + 4);
    if (std::memcmp(header, id, 4) == 0) {
      *size = chunkSize;
      return true;
    }
    if (chunkSize > std::numeric_limits<uint32_t>::max() - 1) return false;
    if (!readable->Skip(chunkSize + (chunkSize & 1))) return false;
  }
  return false;
}

}  // namespace

size_t GetFormatBytesPerSample(WavFormat format) {
  switch (format) {
    case WavFormat::kWavFormatPcm:
      return 2;
    case WavFormat::kWavFormatIeeeFloat:
      return 4;
    case WavFormat::kWavFormatALaw:
    case WavFormat::kWavFormatMuLaw:
      return 1;
  }
  Log()->Warn("GetFormatBytesPerSample failed, format = [{}]", static_cast<int>(format));
  return 2;
}

size_t WavHeaderSize(WavFormat format) { return format == WavFormat::kWavFormatIeeeFloat ? 58 : 44; }

bool CheckWavParameters(size_t channels, int sampleRate, WavFormat format, size_t bytesPerSample, size_t samples) {
  if (channels == 0 || sampleRate < 1 || bytesPerSample == 0) return false;
  if (channels > 0xFFFF || 8 * bytesPerSample > 0xFFFF) return false;
  if (static_cast<uint64_t>(sampleRate) * channels * bytesPerSample > 0xFFFFFFFFull) return false;
  switch (format) {
    case WavFormat::kWavFormatPcm:
      if (bytesPerSample != 1 && bytesPerSample != 2) return false;
      break;
    case WavFormat::kWavFormatIeeeFloat:
      if (bytesPerSample != 4) return false;
      break;
    case WavFormat::kWavFormatALaw:
    case WavFormat::kWavFormatMuLaw:
      if (bytesPerSample != 1) return false;
      break;
    default:
      return false;
  }
  return samples <= 4294967259ull / bytesPerSample;
}

bool CheckWavParameters(size_t channels, int sampleRate, WavFormat format, size_t samples) {
  return CheckWavParameters(channels, sampleRate, format, GetFormatBytesPerSample(format), samples);
}

void BuildWavHeader(size_t num_channels, int sample_rate, WavFormat format, size_t num_samples, uint8_t* buf,
                    size_t* header_size) {
  MARL_CHECK(buf);
  MARL_CHECK(header_size);
  const size_t bytes_per_sample = GetFormatBytesPerSample(format);
  MARL_CHECK(CheckWavParameters(num_channels, sample_rate, format, bytes_per_sample, num_samples));
  const bool pcm = format == WavFormat::kWavFormatPcm;
  if (!pcm) MARL_CHECK_EQ(static_cast<int>(format), 3);
  const auto data_bytes = static_cast<uint32_t>(num_samples * bytes_per_sample);
  std::memcpy(buf, "RIFF", 4);
  Put32(buf + 4, data_bytes + (pcm ? 36 : 50));
  std::memcpy(buf + 8, "WAVEfmt ", 8);
  Put32(buf + 16, pcm ? 16 : 18);
  Put16(buf + 20, static_cast<uint16_t>(format));
  Put16(buf + 22, static_cast<uint16_t>(num_channels));
  Put32(buf + 24, static_cast<uint32_t>(sample_rate));
  Put32(buf + 28, static_cast<uint32_t>(sample_rate * num_channels * bytes_per_sample));
  Put16(buf + 32, static_cast<uint16_t>(num_channels * bytes_per_sample));
  Put16(buf + 34, static_cast<uint16_t>(8 * bytes_per_sample));
  size_t at = 36;
  if (!pcm) {
    Put16(buf + 36, 0);
    std::memcpy(buf + 38, "fact", 4);
    Put32(buf + 42, 4);
    // The float writer is unused here; the count is what this layout has held.
    Put32(buf + 46, static_cast<uint32_t>(num_channels * num_samples));
    at = 50;
  }
  std::memcpy(buf + at, "data", 4);
  Put32(buf + at + 4, data_bytes);
  *header_size = at + 8;
}

bool ReadWavHeader(WavHeaderReader* readable, size_t* channels, int* sampleRate, WavFormat* format,
                   size_t* bytesPerSample, size_t* samples, int64_t* dataStart) {
  uint8_t riff[12];
  if (readable->ReadBytes(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return false;
  }
  uint32_t fmtSize = 0;
  if (!FindChunk(readable, "fmt ", &fmtSize)) {
    Log()->Error("Cannot find 'fmt' chunk.");
    return false;
  }
  uint8_t fmt[16];
  bool fmtOk = readable->ReadBytes(fmt, 16) == 16;
  if (fmtOk && fmtSize == 18) {
    uint8_t extension[2];
    fmtOk = readable->ReadBytes(extension, 2) == 2 && Get16(extension) == 0;
  } else if (fmtSize != 16) {
    fmtOk = false;
  }
  if (!fmtOk) {
    Log()->Error("Cannot read 'fmt' chunk.");
    return false;
  }
  uint32_t dataSize = 0;
  if (!FindChunk(readable, "data", &dataSize)) {
    Log()->Error("Cannot find 'data' chunk.");
    return false;
  }
  const uint16_t audioFormat = Get16(fmt);
  if (audioFormat != 1 && audioFormat != 3) MARL_CHECK(false);
  *format = static_cast<WavFormat>(audioFormat);
  *channels = Get16(fmt + 2);
  *sampleRate = static_cast<int>(Get32(fmt + 4));
  const uint32_t byteRate = Get32(fmt + 8);
  const uint16_t blockAlign = Get16(fmt + 12);
  const uint16_t bits = Get16(fmt + 14);
  *bytesPerSample = bits / 8;
  // Only 16-bit PCM and 32-bit float are read.
  if (bits % 8 != 0 || *bytesPerSample != GetFormatBytesPerSample(*format)) return false;
  *samples = dataSize / *bytesPerSample;
  const uint64_t riffSize = Get32(riff + 4);
  const uint64_t minimum = uint64_t{dataSize} + (*format == WavFormat::kWavFormatPcm ? 36 : 50);
  if (riffSize < minimum) return false;
  if (static_cast<int64_t>(*sampleRate) < 1 ||
      byteRate != static_cast<uint64_t>(*sampleRate) * *channels * *bytesPerSample) {
    return false;
  }
  if (blockAlign != *channels * *bytesPerSample) return false;
  if (!CheckWavParameters(*channels, *sampleRate, *format, *bytesPerSample, *samples)) return false;
  *dataStart = readable->Position();
  return true;
}

}  // namespace marl
