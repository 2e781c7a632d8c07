#pragma once

// The data dump module's interface: records audio and other data handed to
// it into one dump folder per dump below the dump root, keeps the number of
// dump folders bounded and makes folders for the RTC engine's dumps. The
// order of the virtual operations is a contract.

#include <cstdint>
#include <string>

#include "marl/base/filesystem/path.h"
#include "marl/base/module/module.h"

namespace marl::business::talk::media::data_dump {

// Bits of the type mask and the kind of one WriteData.
enum DataType : int32_t {
  kAudioData = 4,  // 16-bit PCM samples, a WAV file
  kOtherData = 8,  // bytes, a raw file
  kNoData = 16,    // dropped
};

struct DumpFolderParam {
  int64_t processNumber = 0;
  int32_t callId = 0;
  int32_t type = 0;  // mask of DataType bits
};

// One stream: its name names its writer and file.
struct DumpDataParam {
  std::string name;
  int64_t sampleRate = 0;
  int64_t channels = 0;
  int32_t reserved = 0;
};

class DataDumpWrapper : public marl::base::module::Module {
 public:
  ~DataDumpWrapper() override = default;

  virtual void StartDump(const DumpFolderParam& param) = 0;
  virtual void StopDump() = 0;
  // `length` counts samples over all channels for audio, bytes otherwise.
  virtual void WriteData(const void* data, unsigned long length, DataType type, const DumpDataParam& param) = 0;
  virtual void SetDumpFolderNum(int count) = 0;
  virtual void SetDumpSize(int units, int typeMask) = 0;
  virtual void SetVexoDumpSize(int units) = 0;
  virtual marl::base::filesystem::Path GetDumpPath() = 0;
  virtual bool IsDumping() = 0;
  virtual void SetEnableVexoDump(bool enable) = 0;
  virtual void WriteVexoDumpToFile() = 0;
  virtual void UpdateDumpPath() = 0;
  virtual void RemoveAll() = 0;
  // Empty on failure; never throws.
  virtual marl::base::filesystem::Path CreateDumpFolder(const std::string& module, long long processNumber,
                                                        int callId) = 0;
};

}  // namespace marl::business::talk::media::data_dump
