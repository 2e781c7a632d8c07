/*
 * Reads and writes WAV audio through an owning stdio handle. The writer reserves header space when
 * constructed, appends samples converted to the file's format, and needs Finalize to put the true
 * sample count into the header. The reader parses the header when constructed, then hands out
 * samples until the count found there is used up. On the caller's side float samples keep the
 * int16 scale, about -32768 to 32768, while float files hold -1 to 1. Counts are single values,
 * not one per group of channels.
 */
#include "marl/business/talk/media/datadump/src/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "marl/base/exception/marl_check.h"
#include "marl/base/log/log_manager.h"

namespace marl {

namespace {

// Limit in samples, not bytes, for one read or write, which bounds the conversion buffers: 10000
// samples go as 4096, 4096 and 1808.
constexpr size_t kChunk = 4096;

std::shared_ptr<base::log::Logger> Log() { return base::log::LogManager::GetCommonLogger("marl.audio.data_dump"); }

// A NUL inside the name must be refused because c_str() would end there for the open call, and a
// different file would be opened.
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

bool FormatSupported(WavFormat format) {
  return format == WavFormat::kWavFormatPcm || format == WavFormat::kWavFormatIeeeFloat;
}

// Clamps before rounding, since 32768.0 does not fit int16_t and becomes 32767. Halves round away
// from zero: 2.5 gives 3, -2.5 gives -3.
int16_t RoundToInt16(float value) {
  const float clamped = std::clamp(value, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::lround(clamped));
}

}  // namespace

// The handle's own file is closed before the other's is taken over. Without the self check,
// assigning a handle to itself would close its file.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    m_file = other.Release();
  }
  return *this;
}

// Failure is logged and gives back a handle that is not open, so callers must test is_open().
FileHandle FileHandle::OpenReadOnly(const std::string& name) {
  if (!ValidName(name)) return {};
  FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) Log()->Error("dump file open failed, error = [{}]", errno);
  return FileHandle(file);
}

FileHandle FileHandle::OpenWriteOnly(const std::string& name, bool append) {
  if (!ValidName(name)) return {};
  // Uses open() because fopen() cannot set permissions. The mode applies only when the file is
  // created; an existing one keeps its own.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) {
    Log()->Error("dump file open failed, error = [{}]", errno);
    // When fdopen() fails no FILE owns the descriptor, so it must be closed here. This comes after
    // the log line because close() may change errno.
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

// True only after a read has run into the end, not when the position merely reaches it. A closed
// handle also counts as at the end.
bool FileHandle::ReadEof() const { return m_file == nullptr || std::feof(m_file) != 0; }

bool FileHandle::Close() {
  if (m_file == nullptr) return true;
  const bool closed = std::fclose(m_file) == 0;
  // Cleared even when fclose() fails, because the FILE may not be used again either way. A false
  // result can mean that buffered data was not written.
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
  // Advances by what was really read, so the position stays right after a short read.
  m_position += static_cast<int64_t>(read);
  return read;
}

bool WavHeaderFileReader::Skip(uint32_t bytes) {
  // Seeking past the end of a file succeeds, so true does not prove that the skipped bytes exist.
  if (!m_file->SeekRelative(bytes)) return false;
  m_position += bytes;
  return true;
}

WavWriter::WavWriter(const std::string& name, int sampleRate, size_t channels, SampleFormat format, bool append)
    : WavWriter(FileHandle::OpenWriteOnly(name, append), sampleRate, channels, format) {}

WavWriter::WavWriter(FileHandle file, int sampleRate, size_t channels, SampleFormat format)
    : sample_rate_(sampleRate),
      num_channels_(channels),
      format_(format == SampleFormat::kInt16 ? WavFormat::kWavFormatPcm : WavFormat::kWavFormatIeeeFloat),
      file_(std::move(file)) {
  Begin();
}

void WavWriter::Begin() {
  if (!file_.is_open()) Log()->Warn("Invalid file. Could not create wav file");
  MARL_SOFT_CHECK(CheckWavParameters(num_channels_, sample_rate_, format_, num_samples_written_));
  const uint8_t blank_header[58] = {};
  // Zeros hold the header's place so that samples land behind it. Their length must equal that of
  // the header built in Finalize, or the first samples would be overwritten or misplaced.
  MARL_SOFT_CHECK(file_.Write(blank_header, WavHeaderSize(format_)));
}

// Does not call Finalize; a writer destroyed without it leaves the zeros in place of a header.
WavWriter::~WavWriter() { MARL_SOFT_CHECK(file_.Close()); }

void WavWriter::WriteAudio(const int16_t* samples, size_t count) {
  // A writer whose file failed to open still exists, and drops its samples silently here.
  if (!file_.is_open() || count == 0) return;
  for (size_t i = 0; i < count; i += kChunk) {
    const size_t num_samples_to_write = std::min(kChunk, count - i);
    if (format_ == WavFormat::kWavFormatPcm) {
      MARL_CHECK(file_.Write(&samples[i], num_samples_to_write * sizeof(samples[0])));
    } else {
      MARL_CHECK_EQ(static_cast<int>(format_), 3);
      std::vector<float> converted_samples(num_samples_to_write);
      // Scales to the file's range: 16384 becomes 0.5 and -32768 becomes -1.0.
      for (size_t k = 0; k < num_samples_to_write; ++k) converted_samples[k] = samples[i + k] * (1.0f / 32768.0f);
      MARL_CHECK(file_.Write(converted_samples.data(), num_samples_to_write * sizeof(converted_samples[0])));
    }
    num_samples_written_ += num_samples_to_write;
    // Catches wrap-around of the unsigned total: a wrapped sum is smaller than the amount just
    // added.
    MARL_CHECK_GE(num_samples_written_, num_samples_to_write);
  }
}

void WavWriter::WriteAudio(const float* samples, size_t count) {
  if (!file_.is_open() || count == 0) return;
  for (size_t i = 0; i < count; i += kChunk) {
    const size_t num_samples_to_write = std::min(kChunk, count - i);
    if (format_ == WavFormat::kWavFormatPcm) {
      std::vector<int16_t> converted_samples(num_samples_to_write);
      for (size_t k = 0; k < num_samples_to_write; ++k) converted_samples[k] = RoundToInt16(samples[i + k]);
      MARL_CHECK(file_.Write(converted_samples.data(), num_samples_to_write * sizeof(converted_samples[0])));
    } else {
      MARL_CHECK_EQ(static_cast<int>(format_), 3);
      std::vector<float> converted_samples(num_samples_to_write);
      for (size_t k = 0; k < num_samples_to_write; ++k) {
        // The upper bound is 32768, not 32767 as for int16, so that full scale maps to exactly
        // 1.0.
        converted_samples[k] = std::clamp(samples[i + k], -32768.0f, 32768.0f) / 32768.0f;
      }
      MARL_CHECK(file_.Write(converted_samples.data(), num_samples_to_write * sizeof(converted_samples[0])));
    }
    num_samples_written_ += num_samples_to_write;
    MARL_CHECK_GE(num_samples_written_, num_samples_to_write);
  }
}

// Call it after the last WriteAudio, as the header takes the number of samples written up to now.
void WavWriter::Finalize() {
  if (!file_.is_open()) return;
  MARL_CHECK(file_.Rewind());
  std::array<uint8_t, 58> header{};
  size_t header_size = 0;
  BuildWavHeader(num_channels_, sample_rate_, format_, num_samples_written_, header.data(), &header_size);
  MARL_CHECK(file_.Write(header.data(), header_size));
  file_.Flush();
}

WavReader::WavReader(const std::string& name) : WavReader(FileHandle::OpenReadOnly(name)) {}

WavReader::WavReader(FileHandle file) : file_(std::move(file)) { Begin(); }

void WavReader::Begin() {
  MARL_CHECK(file_.is_open());
  // Counts from 0 wherever the handle stands, so its positions match file offsets only if the
  // handle starts at the beginning of the file.
  WavHeaderFileReader readable(&file_);
  size_t bytes_per_sample = 0;
  MARL_CHECK(ReadWavHeader(&readable, &num_channels_, &sample_rate_, &format_, &bytes_per_sample,
                           &num_samples_in_file_, &data_start_pos_));
  num_unread_samples_ = num_samples_in_file_;
  // ReadAudio knows just two layouts and would take samples of any other format for one of them.
  MARL_CHECK(FormatSupported(format_));
}

template <typename Out, typename ReadChunk>
size_t WavReader::ReadChunks(size_t count, Out* samples, ReadChunk&& readChunk) {
  size_t done = 0;
  while (done < count && num_unread_samples_ > 0) {
    // Bounded by the unread count too, so that bytes behind the audio data are not returned as
    // samples.
    const size_t chunk_size = std::min({kChunk, count - done, num_unread_samples_});
    size_t num_bytes_read = 0;
    const size_t num_samples_read = readChunk(samples + done, chunk_size, &num_bytes_read);
    MARL_CHECK(num_samples_read == 0 || (num_bytes_read % num_samples_read) == 0);
    // A short chunk is accepted only at the end of the file; a read error throws. After CloseFile,
    // ReadEof() is true, so ReadAudio returns 0 instead of throwing.
    MARL_CHECK(num_samples_read == chunk_size || file_.ReadEof());
    done += num_samples_read;
    num_unread_samples_ -= num_samples_read;
    if (num_samples_read < chunk_size) break;
  }
  return done;
}

size_t WavReader::ReadAudio(size_t count, int16_t* samples) {
  return ReadChunks(count, samples, [this](int16_t* out, size_t chunk, size_t* bytes) {
    if (format_ == WavFormat::kWavFormatPcm) {
      *bytes = file_.Read(out, chunk * sizeof(int16_t));
      return *bytes / sizeof(int16_t);
    }
    std::vector<float> floats(chunk);
    *bytes = file_.Read(floats.data(), chunk * sizeof(float));
    const size_t read = *bytes / sizeof(float);
    // Here 0.5 becomes 16384, while 1.0 becomes 32768 and is clamped to 32767.
    for (size_t k = 0; k < read; ++k) out[k] = RoundToInt16(floats[k] * 32768.0f);
    return read;
  });
}

size_t WavReader::ReadAudio(size_t count, float* samples) {
  return ReadChunks(count, samples, [this](float* out, size_t chunk, size_t* bytes) {
    if (format_ == WavFormat::kWavFormatIeeeFloat) {
      *bytes = file_.Read(out, chunk * sizeof(float));
      const size_t read = *bytes / sizeof(float);
      // Converted in place in the caller's buffer. Values beyond -1 to 1 are clamped first, so 1.5
      // gives 32768.
      for (size_t k = 0; k < read; ++k) out[k] = std::clamp(out[k], -1.0f, 1.0f) * 32768.0f;
      return read;
    }
    std::vector<int16_t> ints(chunk);
    *bytes = file_.Read(ints.data(), chunk * sizeof(int16_t));
    const size_t read = *bytes / sizeof(int16_t);
    // Widened without scaling, as int16 values already have the scale that callers get.
    for (size_t k = 0; k < read; ++k) out[k] = ints[k];
    return read;
  });
}

void WavReader::Restart() {
  MARL_CHECK(file_.SeekTo(data_start_pos_));
  // The unread count must be reset along with the position, or ReadChunks would stop early or
  // return nothing.
  num_unread_samples_ = num_samples_in_file_;
}

}  // namespace marl
