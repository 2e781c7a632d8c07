#pragma once

// WAV files over a stdio handle: the writer of the dumps and the reader of
// the files the file source plays. Failures of parameters and I/O throw
// MarlException 900400 (MARL_CHECK); the writer's constructor and destructor
// only log.

#include <cstdint>
#include <cstdio>
#include <string>

#include "marl/business/talk/media/datadump/wav_header.h"

namespace marl {

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle() { Close(); }
  FileHandle(FileHandle&& other) noexcept : m_file(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  static FileHandle OpenReadOnly(const std::string& name);
  // Created 0600: dumps hold microphone audio.
  static FileHandle OpenWriteOnly(const std::string& name, bool append);

  bool is_open() const { return m_file != nullptr; }
  size_t Read(void* buffer, size_t bytes);
  bool Write(const void* buffer, size_t bytes);
  bool SeekRelative(int64_t offset);
  bool SeekTo(int64_t position);
  bool Rewind() { return SeekTo(0); }
  bool Flush();
  bool ReadEof() const;
  bool Close();
  FILE* Release();

 private:
  explicit FileHandle(FILE* file) : m_file(file) {}
  FILE* m_file = nullptr;
};

class WavFile {
 public:
  virtual ~WavFile() = default;
  virtual int SampleRate() const = 0;
  virtual size_t ChannelCount() const = 0;
  virtual size_t SampleCount() const = 0;
};

class WavWriter final : public WavFile {
 public:
  enum class SampleFormat { kInt16, kFloat };
  WavWriter(const std::string& name, int sampleRate, size_t channels, SampleFormat format, bool append = false);
  WavWriter(FileHandle file, int sampleRate, size_t channels, SampleFormat format);
  ~WavWriter() override;

  void WriteAudio(const int16_t* samples, size_t count);
  void WriteAudio(const float* samples, size_t count);
  // Writes the real header over the placeholder.
  void Finalize();

  int SampleRate() const override { return sample_rate_; }
  size_t ChannelCount() const override { return num_channels_; }
  size_t SampleCount() const override { return num_samples_written_; }

 private:
  void Begin();

  int sample_rate_;
  size_t num_channels_;
  size_t num_samples_written_ = 0;
  WavFormat format_;
  FileHandle file_;
};

class WavReader final : public WavFile {
 public:
  explicit WavReader(const std::string& name);
  explicit WavReader(FileHandle file);
  ~WavReader() override = default;

  size_t ReadAudio(size_t count, int16_t* samples);
  size_t ReadAudio(size_t count, float* samples);
  void Restart();
  void CloseFile() { file_.Close(); }

  int SampleRate() const override { return sample_rate_; }
  size_t ChannelCount() const override { return num_channels_; }
  size_t SampleCount() const override { return num_samples_in_file_; }

 private:
  void Begin();
  // Reads chunks of at most 4096 samples through `readChunk` (output, count,
  // bytes read out) → samples read; a short read before the end throws.
  template <typename Out, typename ReadChunk>
  size_t ReadChunks(size_t count, Out* samples, ReadChunk&& readChunk);

  int sample_rate_ = 0;
  size_t num_channels_ = 0;
  WavFormat format_ = WavFormat::kWavFormatPcm;
  size_t num_samples_in_file_ = 0;
  size_t num_unread_samples_ = 0;
  FileHandle file_;
  int64_t data_start_pos_ = 0;
};

// Header bytes from a file; counts its own position from 0.
class WavHeaderFileReader final : public WavHeaderReader {
 public:
  explicit WavHeaderFileReader(FileHandle* file) : m_file(file) {}
  size_t ReadBytes(void* buffer, size_t bytes) override;
  bool Skip(uint32_t bytes) override;
  int64_t Position() const override { return m_position; }

 private:
  FileHandle* m_file;
  int64_t m_position = 0;
};

}  // namespace marl
