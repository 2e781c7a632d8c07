#include "marl/business/talk/media/datadump/src/data_dump.h"

#include <chrono>
#include <exception>
#include <vector>

#include "marl/base/exception/marl_exception.h"

namespace marl::business::talk::media::data_dump {

namespace {
using marl::base::filesystem::Path;
using marl::base::log::LogManager;

constexpr size_t kPartHeaderBytes = 44;  // the placeholder of a never-completed PCM part
constexpr size_t kCopyChunk = 1 << 16;

// Moves the stream file aside as the copy, replacing an older copy.
void Rotate(const Path& file, const Path& copy) {
  copy.RemoveFile();
  file.Rename(copy);
}
}  // namespace

AudioDataDump::AudioDataDump() : m_logger(LogManager::GetCommonLogger("marl.audio.data_dump")) {}

void AudioDataDump::SetFileName(const std::string& name) {
  m_fileName = name;
  m_copyName = name + "_copy";
}

void AudioDataDump::SetAudioFormat(int64_t sampleRate, int64_t channels, int32_t reserved) {
  m_sampleRate = sampleRate;
  m_channels = channels;
  m_reserved = reserved;
}

Path AudioDataDump::File(const std::string& name) const {
  return m_folder.IsEmpty() ? Path(name) : Path(m_folder).Append(name);
}

void AudioDataDump::WriteDump(const void* data, unsigned long length) {
  const Path file = File(m_fileName);
  if (m_size >= m_limit) {
    m_writer.reset();  // the part keeps its zero placeholder header
    Rotate(file, File(m_copyName));
  }
  if (!m_writer) {
    m_writer = std::make_unique<marl::WavWriter>(file.GetUtf8String(), static_cast<int>(m_sampleRate),
                                                 static_cast<size_t>(m_channels), marl::WavWriter::SampleFormat::kInt16,
                                                 false);
  }
  m_writer->WriteAudio(static_cast<const int16_t*>(data), length);
  m_size = static_cast<int32_t>(file.GetFileSize());
}

void AudioDataDump::AppendPart(const Path& part) {
  auto input = marl::FileHandle::OpenReadOnly(part.GetUtf8String());
  if (!input.is_open() || !input.SeekTo(kPartHeaderBytes)) return;
  std::vector<int16_t> samples(kCopyChunk / sizeof(int16_t));
  while (true) {
    const size_t bytes = input.Read(samples.data(), kCopyChunk);
    if (bytes / sizeof(int16_t) > 0) m_writer->WriteAudio(samples.data(), bytes / sizeof(int16_t));
    if (bytes < kCopyChunk) break;
  }
}

void AudioDataDump::Finish() {
  const Path file = File(m_fileName);
  const Path copy = File(m_copyName);
  if (!copy.Exists()) {
    if (m_writer) m_writer->Finalize();
    m_writer.reset();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const Path merged = File(m_fileName + "1");
  m_writer.reset();  // the current part is complete on disk, still without its header
  m_writer = std::make_unique<marl::WavWriter>(merged.GetUtf8String(), static_cast<int>(m_sampleRate),
                                               static_cast<size_t>(m_channels), marl::WavWriter::SampleFormat::kInt16,
                                               false);
  AppendPart(copy);
  AppendPart(file);
  m_writer->Finalize();
  m_writer.reset();
  copy.RemoveFile();
  file.RemoveFile();
  merged.Rename(file);
  m_logger->Info("finish dump time = [{} ms]", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count());
}

AudioDataDump::~AudioDataDump() {
  try {
    Finish();
  } catch (const marl::base::exception::MarlException& e) {
    m_writer.reset();
    m_logger->Error("finish dump catch marl exception = [{}]", e.what());
  } catch (const std::exception& e) {
    m_writer.reset();
    m_logger->Error("finish dump catch exception = [{}]", e.what());
  } catch (...) {
    m_writer.reset();
    m_logger->Error("finish dump catch unknown exception");
  }
}

OtherDataDump::OtherDataDump() : m_logger(LogManager::GetCommonLogger("marl.audio.data_dump")) {}

void OtherDataDump::SetFileName(const std::string& name) {
  m_fileName = name;
  m_copyName = name + "_copy";
}

void OtherDataDump::SetDumpPath(const Path& folder) {
  m_logger->Info("OtherDataDump::SetDumpPath = [{}]", folder.GetUtf8String());
  m_folder = folder;
}

void OtherDataDump::SetDumpSize(int units) {
  m_logger->Info("OtherDataDump::SetDumpSize = [{}]", units);
  m_limit = DumpUnitsToBytes(units);
}

Path OtherDataDump::File(const std::string& name) const {
  return m_folder.IsEmpty() ? Path(name) : Path(m_folder).Append(name);
}

void OtherDataDump::WriteDump(const void* data, unsigned long length) {
  const Path file = File(m_fileName);
  if (m_size >= m_limit) {
    m_file.Close();
    Rotate(file, File(m_copyName));
  }
  if (!m_file.is_open()) m_file = marl::FileHandle::OpenWriteOnly(file.GetUtf8String(), true);
  if (!m_file.is_open()) {
    m_logger->Warn("file open failed");
    return;
  }
  if (!m_file.Write(data, length)) m_logger->Warn("OtherDataDump::WriteDump write failed");
  m_size = static_cast<int32_t>(file.GetFileSize());
}

// The copy (older) takes the stream file's bytes (newer) after its own and
// becomes the stream file.
OtherDataDump::~OtherDataDump() {
  try {
    m_file.Close();
    const Path file = File(m_fileName);
    const Path copy = File(m_copyName);
    if (!copy.Exists()) return;
    auto older = marl::FileHandle::OpenWriteOnly(copy.GetUtf8String(), true);
    auto newer = marl::FileHandle::OpenReadOnly(file.GetUtf8String());
    if (!older.is_open()) {
      m_logger->Warn("file open failed");
      return;
    }
    std::vector<char> buffer(kCopyChunk);
    while (newer.is_open()) {
      const size_t bytes = newer.Read(buffer.data(), buffer.size());
      if (bytes > 0 && !older.Write(buffer.data(), bytes)) {
        m_logger->Warn("file open failed");
        return;
      }
      if (bytes < buffer.size()) break;
    }
    older.Close();
    newer.Close();
    file.RemoveFile();
    copy.Rename(file);
  } catch (...) {
    m_logger->Warn("OtherDataDump::WriteDump catch unknown exception");
  }
}

}  // namespace marl::business::talk::media::data_dump
