// The WAV reader: the header parser over the input held in memory, then the
// reader over the same bytes as a file, read as 16-bit and as float samples,
// restarted and read again. A refused file throws MarlException; anything
// else is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"
#include "marl/business/talk/media/datadump/wav_header.h"
#include "quiet_logs.h"

namespace {

// Keeps m_at at or below m_size, so m_size - m_at cannot wrap around.
class MemoryReader : public marl::WavHeaderReader {
 public:
  MemoryReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  // Gives a short count at the end of the input, then 0, as a truncated file would.
  size_t ReadBytes(void* buffer, size_t bytes) override {
    const size_t n = std::min(bytes, m_size - m_at);
    std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return n;
  }
  // All or nothing: a skip past the end fails and leaves the position where it was.
  bool Skip(uint32_t bytes) override {
    if (bytes > m_size - m_at) return false;
    m_at += bytes;
    return true;
  }
  int64_t Position() const override { return static_cast<int64_t>(m_at); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// The process id keeps fuzzers running side by side from overwriting each other's file.
const std::string& FilePath() {
  static const std::string path = "/tmp/beamora_fuzz_wav_reader_" + std::to_string(::getpid()) + ".wav";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  size_t channels = 0;
  size_t bytesPerSample = 0;
  size_t samples = 0;
  int rate = 0;
  int64_t dataStart = 0;
  marl::WavFormat format{};
  MemoryReader memory(data, size);
  bool headerRead = false;
  try {
    // A throw leaves headerRead false, so the header values are not checked below.
    headerRead = marl::ReadWavHeader(&memory, &channels, &rate, &format, &bytesPerSample, &samples, &dataStart);
  } catch (const marl::base::exception::MarlException&) {
  }
  if (headerRead) {
    BEAMORA_FUZZ_CHECK(channels > 0 && rate > 0 && bytesPerSample > 0);
    BEAMORA_FUZZ_CHECK(dataStart >= 12 && static_cast<std::size_t>(dataStart) <= size);
  }

  FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    marl::WavReader reader(FilePath());
    // Reached only if the constructor accepted the file. The in-memory parse must then have
    // succeeded too, which also means dataStart <= size held and the subtraction below cannot
    // wrap.
    BEAMORA_FUZZ_CHECK(headerRead && reader.SampleCount() == samples);
    const std::size_t available = size - static_cast<std::size_t>(dataStart);
    std::vector<int16_t> pcm(8192);
    const size_t read16 = reader.ReadAudio(pcm.size(), pcm.data());
    // The header may claim more samples than the file holds: with 100 bytes after dataStart and 2
    // bytes per sample, at most 50 may come back.
    BEAMORA_FUZZ_CHECK(read16 <= pcm.size() && read16 <= samples && read16 * bytesPerSample <= available);
    std::vector<float> floats(8192);
    // Goes on where the 16-bit read stopped, so both counts together stay within the header's
    // total.
    const size_t readFloat = reader.ReadAudio(floats.size(), floats.data());
    BEAMORA_FUZZ_CHECK(read16 + readFloat <= samples);
    // Floats are on the 16-bit scale, not -1 to 1; a NaN fails both comparisons.
    for (size_t i = 0; i < readFloat; ++i) BEAMORA_FUZZ_CHECK(floats[i] >= -32768.0f && floats[i] <= 32768.0f);
    reader.Restart();
    BEAMORA_FUZZ_CHECK(reader.ReadAudio(pcm.size(), pcm.data()) == read16);
  } catch (const marl::base::exception::MarlException&) {
  }
  // The reader went out of scope with the try block, and a refused file gets here too.
  std::remove(FilePath().c_str());
  return 0;
}
