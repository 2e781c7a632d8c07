#pragma once

// RIFF WAVE headers: 16-bit PCM (44 bytes) and 32-bit IEEE float (58 bytes,
// with its "fact" chunk). A sample count counts single values over all
// channels.

#include <cstddef>
#include <cstdint>

namespace marl {

enum class WavFormat : uint16_t { kWavFormatPcm = 1, kWavFormatIeeeFloat = 3, kWavFormatALaw = 6, kWavFormatMuLaw = 7 };

size_t GetFormatBytesPerSample(WavFormat format);
size_t WavHeaderSize(WavFormat format);
bool CheckWavParameters(size_t channels, int sampleRate, WavFormat format, size_t bytesPerSample, size_t samples);
bool CheckWavParameters(size_t channels, int sampleRate, WavFormat format, size_t samples);

// Where header bytes come from; the position counts read and skipped bytes.
class WavHeaderReader {
 public:
  virtual size_t ReadBytes(void* buffer, size_t bytes) = 0;
  virtual bool Skip(uint32_t bytes) = 0;
  virtual ~WavHeaderReader() = default;
  virtual int64_t Position() const = 0;
};

// Fills `buf` (room for 58 bytes); MARL_CHECK failures throw 900400.
void BuildWavHeader(size_t num_channels, int sample_rate, WavFormat format, size_t num_samples, uint8_t* buf,
                    size_t* header_size);

// False for a header this system does not read (only PCM and IEEE float; an
// odd-sized chunk is skipped with its pad byte). An unknown audio format
// throws MarlException 900400.
bool ReadWavHeader(WavHeaderReader* readable, size_t* channels, int* sampleRate, WavFormat* format,
                   size_t* bytesPerSample, size_t* samples, int64_t* dataStart);

}  // namespace marl
