#include "marl/business/talk/media/datadump/src/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "marl/base/exception/marl_check.h"
#include "marl/base/log/log_manager.h"

namespace marl {

namespace {

constexpr size_t kChunk = 4096;

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger("marl.audio.data_dump"); }

bool ValidName(const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    Log()->Error("Invalid filename, containing NUL characte");
    return false;
  }
  if (name.empty()) {
    Log()->Warn("dump file open failed,file name is null");
    return false;
  }
  return true;
}

int16_t RoundToInt16(float value) {
  const float clamped = std::clamp(value, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::lround(clamped));
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    m_file = other.Release();
  }
  return *this;
}

FileHandle FileHandle::OpenReadOnly(const std::string& name) {
  if (!ValidName(name)) return {};
  FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) Log()->Error("dump file open failed, error = [{}]", errno);
  return FileHandle(file);
}

FileHandle FileHandle::OpenWriteOnly(const std::string& name, bool append) {
  if (!ValidName(name)) return {};
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) {
    Log()->Error("dump file open failed, error = [{}]", errno);
    if (fd >= 0) ::close(fd);
  }
  return FileHandle(file);
}

size_t FileHandle::Read(void* buffer, size_t bytes) { return m_file ? std::fread(buffer, 1, bytes, m_file) : 0; }

bool FileHandle::Write(const void* buffer, size_t bytes) {
  return m_file && std::fwrite(buffer, 1, bytes, m_file) == bytes;
}

bool FileHandle::SeekRelative(int64_t offset) { return m_file && ::fseeko(m_file, offset, SEEK_CUR) == 0; }

bool FileHandle::SeekTo(int64_t position) { return m_file && ::fseeko(m_file, position, SEEK_SET) == 0; }

bool FileHandle::Flush() { return m_file && std::fflush(m_file) == 0; }

bool FileHandle::ReadEof() const { return m_file == nullptr || std::feof(m_file) != 0; }

bool FileHandle::Close() {
  if (m_file == nullptr) return true;
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  return closed;
}

FILE* FileHandle::Release() {
  FILE* file = m_file;
  m_file = nullptr;
  return file;
}

size_t WavHeaderFileReader::ReadBytes(void* buffer, size_t bytes) {
  const size_t read = m_file->Read(buffer, bytes);
  m_position += static_cast<int64_t>(read);
  return read;
}

bool WavHeaderFileReader::Skip(uint32_t bytes) {
  if (!m_file->SeekRelative(bytes)) return false;
  m_position += bytes;
  return true;
}

WavWriter::WavWriter(const std::string& name, int sampleRate, size_t channels, SampleFormat format, bool append)
    : WavWriter(FileHandle::OpenWriteOnly(name, append), sampleRate, channels, format) {}

WavWriter::WavWriter(FileHandle file, int sampleRate, size_t channels, SampleFormat format)
    : m_sampleRate(sampleRate),
      m_channels(channels),
      m_format(format == SampleFormat::kInt16 ? WavFormat::kWavFormatPcm : WavFormat::kWavFormatIeeeFloat),
      m_file(std::move(file)) {
  Begin();
}

void WavWriter::Begin() {
  if (!m_file.is_open()) Log()->Warn("Invalid file. Could not create wav file");
  MARL_SOFT_CHECK(CheckWavParameters(m_channels, m_sampleRate, m_format, m_samplesWritten));
  const uint8_t blank[58] = {};
  MARL_SOFT_CHECK(m_file.Write(blank, WavHeaderSize(m_format)));
}

WavWriter::~WavWriter() { MARL_SOFT_CHECK(m_file.Close()); }

void WavWriter::WriteAudio(const int16_t* samples, size_t count) {
  if (!m_file.is_open() || count == 0) return;
  for (size_t i = 0; i < count; i += kChunk) {
    const size_t n = std::min(kChunk, count - i);
    if (m_format == WavFormat::kWavFormatPcm) {
      MARL_CHECK(m_file.Write(&samples[i], n * sizeof(samples[0])));
    } else {
      MARL_CHECK_EQ(static_cast<int>(m_format), 3);
      std::vector<float> converted(n);
      for (size_t k = 0; k < n; ++k) converted[k] = samples[i + k] * (1.0f / 32768.0f);
      MARL_CHECK(m_file.Write(converted.data(), n * sizeof(converted[0])));
    }
    m_samplesWritten += n;
    MARL_CHECK_GE(m_samplesWritten, n);
  }
}

void WavWriter::WriteAudio(const float* samples, size_t count) {
  if (!m_file.is_open() || count == 0) return;
  for (size_t i = 0; i < count; i += kChunk) {
    const size_t n = std::min(kChunk, count - i);
    if (m_format == WavFormat::kWavFormatPcm) {
      std::vector<int16_t> converted(n);
      for (size_t k = 0; k < n; ++k) converted[k] = RoundToInt16(samples[i + k]);
      MARL_CHECK(m_file.Write(converted.data(), n * sizeof(converted[0])));
    } else {
      MARL_CHECK_EQ(static_cast<int>(m_format), 3);
      std::vector<float> converted(n);
      for (size_t k = 0; k < n; ++k) converted[k] = std::clamp(samples[i + k], -32768.0f, 32768.0f) / 32768.0f;
      MARL_CHECK(m_file.Write(converted.data(), n * sizeof(converted[0])));
    }
    m_samplesWritten += n;
    MARL_CHECK_GE(m_samplesWritten, n);
  }
}

void WavWriter::Finalize() {
  if (!m_file.is_open()) return;
  MARL_CHECK(m_file.Rewind());
  uint8_t header[58];
  size_t size = 0;
  BuildWavHeader(m_channels, m_sampleRate, m_format, m_samplesWritten, header, &size);
  MARL_CHECK(m_file.Write(header, size));
  m_file.Flush();
}

WavReader::WavReader(const std::string& name) : WavReader(FileHandle::OpenReadOnly(name)) {}

WavReader::WavReader(FileHandle file) : m_file(std::move(file)) { Begin(); }

void WavReader::Begin() {
  MARL_CHECK(m_file.is_open());
  WavHeaderFileReader readable(&m_file);
  size_t bytesPerSample = 0;
  MARL_CHECK(ReadWavHeader(&readable, &m_channels, &m_sampleRate, &m_format, &bytesPerSample, &m_samplesInFile,
                           &m_dataStart));
  m_samplesLeft = m_samplesInFile;
  MARL_CHECK(m_format == WavFormat::kWavFormatPcm || m_format == WavFormat::kWavFormatIeeeFloat);
}

template <typename Out, typename ReadChunk>
size_t WavReader::ReadChunks(size_t count, Out* samples, ReadChunk&& readChunk) {
  size_t done = 0;
  while (done < count && m_samplesLeft > 0) {
    const size_t chunk = std::min({kChunk, count - done, m_samplesLeft});
    size_t bytes = 0;
    const size_t read = readChunk(samples + done, chunk, &bytes);
    MARL_CHECK(read == 0 || (bytes % read) == 0);
    MARL_CHECK(read == chunk || m_file.ReadEof());
    done += read;
    m_samplesLeft -= read;
    if (read < chunk) break;
  }
  return done;
}

size_t WavReader::ReadAudio(size_t count, int16_t* samples) {
  return ReadChunks(count, samples, [this](int16_t* out, size_t chunk, size_t* bytes) {
    if (m_format == WavFormat::kWavFormatPcm) {
      *bytes = m_file.Read(out, chunk * sizeof(int16_t));
      return *bytes / sizeof(int16_t);
    }
    std::vector<float> floats(chunk);
    *bytes = m_file.Read(floats.data(), chunk * sizeof(float));
    const size_t read = *bytes / sizeof(float);
    for (size_t k = 0; k < read; ++k) out[k] = RoundToInt16(floats[k] * 32768.0f);
    return read;
  });
}

size_t WavReader::ReadAudio(size_t count, float* samples) {
  return ReadChunks(count, samples, [this](float* out, size_t chunk, size_t* bytes) {
    if (m_format == WavFormat::kWavFormatIeeeFloat) {
      *bytes = m_file.Read(out, chunk * sizeof(float));
      const size_t read = *bytes / sizeof(float);
      for (size_t k = 0; k < read; ++k) out[k] = std::clamp(out[k], -1.0f, 1.0f) * 32768.0f;
      return read;
    }
    std::vector<int16_t> ints(chunk);
    *bytes = m_file.Read(ints.data(), chunk * sizeof(int16_t));
    const size_t read = *bytes / sizeof(int16_t);
    for (size_t k = 0; k < read; ++k) out[k] = ints[k];
    return read;
  });
}

void WavReader::Restart() {
  MARL_CHECK(m_file.SeekTo(m_dataStart));
  m_samplesLeft = m_samplesInFile;
}

}  // namespace marl
