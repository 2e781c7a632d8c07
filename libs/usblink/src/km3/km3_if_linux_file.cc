// The typed file transfer of Km3IfLinux: prepare, blocks, finish, with the
// file's CRC-32 compared at the end.
#include <cstdio>
#include <cstring>

#include "km3/km3_if_linux.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kNameField = 144;
constexpr int kMaxName = 128;
constexpr int kDeleteName = 128;
constexpr int kFinishRecord = 36;
constexpr int kSmallData = 4096;   // block kind 0: 4116 bytes
constexpr int kLargeData = 31744;  // block kind 2: 31764 bytes
constexpr int kBlockTail = 20;     // the length field and 16 reserved bytes
constexpr int kPrepareMs = 3000;
constexpr int kPullFinishMs = 3000;
// Refused before anything is allocated.
constexpr int64_t kMaxPullBytes = int64_t{256} << 20;

enum : int {
  kOk = 0,
  kBadDescriptor = 1,
  kPartialWrite = 2,
  kNoHostPath = 10082,
  kHostOpen = 10084,
  kInterrupted = 10085,
  kFailed = 10086,
};

int DataArea(int blockKind) { return blockKind == 2 ? kLargeData : kSmallData; }

uint32_t LittleEndian32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

bool Km3IfLinux::FilePullPrepare(FileTypeR type, const char* deviceName, int* fd, int* size, int cls) {
  if (!HaveChannel("FilePullPrepare") || !Lock()) return false;
  char name[kNameField] = {};
  const size_t length = deviceName ? strnlen(deviceName, kMaxName + 1) : 0;
  if (length > kMaxName) return Finish(false);
  if (length) std::memcpy(name, deviceName, length);
  const uint16_t id = cls == 10 ? 0x0A02 : 0x0280;
  if (MsgSend(cls, id, 0, static_cast<uint32_t>(type), 0, name, kNameField, nullptr) != kNameField) {
    return Finish(false);
  }
  int c = cls, expected = id;
  uint32_t p2 = 0, p3 = 0;
  const int n = MsgRecv(&c, &expected, nullptr, &p2, &p3, nullptr, 0, kPrepareMs, nullptr);
  if (n >= 0) {
    *fd = static_cast<int32_t>(p2);
    *size = static_cast<int32_t>(p3);
  }
  if (n < 0 || *fd <= 0) {
    USBLINK_LOG(LOG_WARNING, "file pull prapare failed, fd:%d\n", *fd);
    return Finish(false);
  }
  return Finish(true);
}

int Km3IfLinux::FilePullRead(int fd, uint8_t* data, int size, int blockKind, const std::function<bool(float)>& progress,
                             int cls) {
  if (fd <= 0) {
    USBLINK_LOG(LOG_WARNING, "file pull read failed, fd:%d\n", fd);
    return kBadDescriptor;
  }
  if (blockKind != 0 && blockKind != 2) return kFailed;
  const int area = DataArea(blockKind);
  const int blockBytes = area + kBlockTail;
  std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
  const uint16_t id = cls == 10 ? 0x0A03 : 0x0281;
  int received = 0;
  do {
    if (!HaveChannel("FilePullRead") || !Lock()) return kFailed;
    if (MsgSend(cls, id, 0, static_cast<uint32_t>(fd), static_cast<uint32_t>(blockKind), nullptr, 0, nullptr) != 0) {
      Finish(false);
      return kFailed;
    }
    std::fill(block.begin(), block.end(), 0);
    int c = cls, expected = id;
    uint32_t code = kFailed;
    const int n = MsgRecv(&c, &expected, nullptr, &code, nullptr, block.data(), blockBytes, m_ReplyMs, nullptr);
    if (n < 0 || code != 0) {
      USBLINK_LOG(LOG_WARNING, "read ret failed, ret code:%d\n", static_cast<int>(code));
      Finish(false);
      return kFailed;
    }
    Finish(true);
    const int count = static_cast<int>(std::min<uint32_t>(LittleEndian32(block.data() + area), static_cast<uint32_t>(area)));
    if (count > size - received) {
      // More than the announced size: the device and host disagree on the file.
      USBLINK_LOG(LOG_WARNING, "block of %d bytes beyond the announced size %d", count, size);
      return kInterrupted;
    }
    if (count > 0) std::memcpy(data + received, block.data(), static_cast<size_t>(count));
    received += count;
    if (progress && !progress(size > 0 ? static_cast<float>(received) / static_cast<float>(size) : 1.0f)) {
      USBLINK_LOG(LOG_INFO, "func progress return false, user interrupt");
      return kInterrupted;
    }
    if (count == 0 && received < size) {
      // An empty block before the end would repeat forever.
      USBLINK_LOG(LOG_WARNING, "empty block at %d of %d", received, size);
      return kInterrupted;
    }
  } while (received < size);
  return kOk;
}

int Km3IfLinux::FilePullFinish(int fd, uint32_t* crc, bool interrupted, int cls) {
  if (!HaveChannel("FilePullFinish")) return kFailed;
  if (!m_Channel->MSG_Lock(m_ReplyMs)) {
    USBLINK_LOG(LOG_WARNING, "lock failed");
    return kFailed;
  }
  USBLINK_LOG(LOG_INFO, "pull finish, fd:%d, is interrupt:%d", fd, interrupted ? 1 : 0);
  const uint16_t id = cls == 10 ? 0x0A04 : 0x0282;
  if (MsgSend(cls, id, 0, static_cast<uint32_t>(fd), interrupted ? 1 : 0, nullptr, 0, nullptr) != 0) {
    m_Channel->MSG_Unlock();
    return kFailed;
  }
  uint8_t record[kFinishRecord] = {};
  int c = cls, expected = id;
  uint32_t p2 = 0;
  MsgRecv(&c, &expected, nullptr, &p2, nullptr, record, kFinishRecord, kPullFinishMs, nullptr);
  m_Channel->MSG_Unlock();
  if (static_cast<int32_t>(p2) != fd) {
    USBLINK_LOG(LOG_WARNING, "pull finish failed, file return fd:%d, cur fd:%d\n", static_cast<int32_t>(p2), fd);
    return kBadDescriptor;
  }
  *crc = LittleEndian32(record);
  return kOk;
}

int Km3IfLinux::PullPass(const char* op, FileTypeR type, const char* deviceName, int blockKind,
                         const std::function<bool(float)>& progress, std::vector<uint8_t>* bytes, PullOutcome* outcome,
                         int cls) {
  *outcome = {};
  int fd = 0, size = 0;
  if (!FilePullPrepare(type, deviceName, &fd, &size, cls)) {
    outcome->negativeDescriptor = fd < 0;
    return kFailed;
  }
  outcome->prepared = true;
  Tracer::Instance().Print(LOG_INFO, "[%s()]:pull prepare, fd:%d, file type:%d, size:%d\n", op, fd,
                           static_cast<int>(type), size);
  if (size < 0 || size > kMaxPullBytes) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:announced size %d refused", op, size);
    uint32_t ignored = 0;
    FilePullFinish(fd, &ignored, true, cls);
    return kFailed;
  }
  outcome->size = size;
  outcome->blockKind = blockKind >= 0 ? blockKind : (size > kLargeData ? 2 : 0);
  bytes->assign(static_cast<size_t>(size), 0);
  const int r = FilePullRead(fd, bytes->data(), size, outcome->blockKind, progress, cls);
  uint32_t deviceCrc = 0;
  const int finish = FilePullFinish(fd, &deviceCrc, r != 0, cls);
  if (r != 0) return kInterrupted;
  if (finish != kOk) return finish;
  const uint32_t crc = Crc32(bytes->data(), bytes->size(), 0);
  if (crc != deviceCrc) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:pull failed, crc verify failed! crc recived:%d, crc calculated:%d\n",
                             op, static_cast<int>(deviceCrc), static_cast<int>(crc));
    outcome->crcMismatch = true;
    return kFailed;
  }
  return kOk;
}

int Km3IfLinux::WriteHostFile(const char* hostPath, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(hostPath, "wb");
  if (!file) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:host file:%s open faild!\n", "FilePull", hostPath);
    return kHostOpen;
  }
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  const bool closed = std::fclose(file) == 0;
  return written < bytes.size() || !closed ? kPartialWrite : kOk;
}

int Km3IfLinux::FilePull(FileTypeR type, const char* deviceName, const char* hostPath,
                         std::function<bool(float)> progress) {
  if (!hostPath) return kNoHostPath;
  if (!HaveChannel("FilePull")) return kFailed;
  std::vector<uint8_t> bytes;
  PullOutcome outcome;
  int r = PullPass("FilePull", type, deviceName, -1, progress, &bytes, &outcome);
  if (r != kOk && outcome.crcMismatch && outcome.blockKind == 2) {
    // Once more with 4 KiB blocks.
    r = PullPass("FilePullRetry", type, deviceName, 0, progress, &bytes, &outcome);
    if (r == kOk && outcome.size == 0) r = kFailed;  // the retry must find the file again
  }
  return r == kOk ? WriteHostFile(hostPath, bytes) : r;
}

int Km3IfLinux::FilePull(FileTypeR type, const char* deviceName, const wchar_t* hostPath,
                         std::function<bool(float)> progress) {
  if (!hostPath) return kNoHostPath;
  const std::string narrow = WStringToUtf8(hostPath);
  if (narrow.empty()) return kHostOpen;
  return FilePull(type, deviceName, narrow.c_str(), std::move(progress));
}

int Km3IfLinux::FilePull(FileTypeR type, const std::string& deviceName, std::string& out,
                         std::function<bool(float)> progress) {
  out.clear();
  if (!HaveChannel("FilePull")) return kFailed;
  std::vector<uint8_t> bytes;
  PullOutcome outcome;
  const int r = PullPass("FilePull", type, deviceName.c_str(), -1, progress, &bytes, &outcome);
  if (r != kOk) {
    if (!outcome.prepared) return outcome.negativeDescriptor ? kBadDescriptor : kHostOpen;
    return r;
  }
  out.assign(bytes.begin(), bytes.end());
  return kOk;
}

bool Km3IfLinux::CollectDevFile(FileTypeR type, unsigned int value) {
  return Run("CollectDevFile", Km3Form::kGet, {2, 0x02A4}, {.p2 = static_cast<uint32_t>(type), .p3 = value},
             {.accept = Km3Accept::kP2Zero});
}

bool Km3IfLinux::DeleteDevFile(FileTypeR type, const char* name) {
  char field[kDeleteName] = {};
  if (name) std::memcpy(field, name, strnlen(name, kDeleteName - 1));
  return Run("DeleteDevFile", Km3Form::kSet, {2, 0x02A5},
             {.p2 = static_cast<uint32_t>(type), .payload = field, .length = kDeleteName},
             {.accept = Km3Accept::kP2Zero});
}

}  // namespace NS_USBLINK
