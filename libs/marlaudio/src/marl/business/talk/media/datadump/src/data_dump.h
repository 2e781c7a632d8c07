#pragma once

// The writers of one dump stream: each records its stream into one file of
// the dump folder, rotates the file into a single "_copy" when it reaches its
// limit, and on destruction leaves one complete file holding the previous
// and the current part, older first. Used on the dump module's work thread
// only. Files are created 0600.

#include <cstdint>
#include <memory>
#include <string>

#include "marl/base/filesystem/path.h"
#include "marl/base/log/log_manager.h"
#include "marl/business/talk/media/datadump/src/wav_file.h"

namespace marl::business::talk::media::data_dump {

// A size unit is 512 KiB; sizes are held in 32-bit signed bytes, so at most
// 4095 units fit: a larger or negative count would shift into a negative size.
inline constexpr int kDumpSizeShift = 19;
inline constexpr int kMaxDumpSizeUnits = 4095;
inline int32_t DumpUnitsToBytes(int units) {
  const int clamped = units < 0 ? 0 : (units > kMaxDumpSizeUnits ? kMaxDumpSizeUnits : units);
  return static_cast<int32_t>(clamped) << kDumpSizeShift;
}

class DataDump {
 public:
  virtual void SetFileName(const std::string& name) = 0;
  virtual void SetDumpPath(const marl::base::filesystem::Path& folder) = 0;
  // Units of 512 KiB, clamped to 0…4095.
  virtual void SetDumpSize(int units) = 0;
  // Audio: `length` counts 16-bit samples; other data: bytes. Throws
  // MarlException when the file cannot be written.
  virtual void WriteDump(const void* data, unsigned long length) = 0;
  virtual void SetAudioFormat(int64_t sampleRate, int64_t channels, int32_t reserved) = 0;
  virtual ~DataDump() = default;

 protected:
  int32_t m_limit = 2621440;
  int32_t m_size = 0;  // the stream file's size on disk after the last write
};

// 16-bit PCM into a WAV file.
class AudioDataDump final : public DataDump {
 public:
  AudioDataDump();
  ~AudioDataDump() override;

  void SetFileName(const std::string& name) override;
  void SetDumpPath(const marl::base::filesystem::Path& folder) override { m_folder = folder; }
  void SetDumpSize(int units) override { m_limit = DumpUnitsToBytes(units); }
  void WriteDump(const void* data, unsigned long length) override;
  void SetAudioFormat(int64_t sampleRate, int64_t channels, int32_t reserved) override;

 private:
  marl::base::filesystem::Path File(const std::string& name) const;
  // Appends the samples of a never-completed part (after its placeholder header).
  void AppendPart(const marl::base::filesystem::Path& part);
  void Finish();

  int64_t m_sampleRate = 0;
  int64_t m_channels = 0;
  int32_t m_reserved = 0;
  marl::base::filesystem::Path m_folder;
  std::string m_fileName;
  std::string m_copyName;
  std::unique_ptr<marl::WavWriter> m_writer;
  std::shared_ptr<marl::base::log::Logger> m_logger;
};

// Bytes into a raw file.
class OtherDataDump final : public DataDump {
 public:
  OtherDataDump();
  ~OtherDataDump() override;

  void SetFileName(const std::string& name) override;
  void SetDumpPath(const marl::base::filesystem::Path& folder) override;
  void SetDumpSize(int units) override;
  void WriteDump(const void* data, unsigned long length) override;
  void SetAudioFormat(int64_t, int64_t, int32_t) override {}

 private:
  marl::base::filesystem::Path File(const std::string& name) const;

  marl::base::filesystem::Path m_folder;
  std::string m_fileName;
  std::string m_copyName;
  std::shared_ptr<marl::base::log::Logger> m_logger;
  marl::FileHandle m_file;
};

}  // namespace marl::business::talk::media::data_dump
