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
constexpr int kPushFinishMs = 5000;
constexpr int kHugeData = 64512;  // block kind 1: 64532 bytes
constexpr int kMaxStringBlocks = 10000;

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
                             int cls, uint32_t* crc) {
  if (fd <= 0) {
    USBLINK_LOG(LOG_WARNING, "file pull read failed, fd:%d\n", fd);
    return kBadDescriptor;
  }
  if (blockKind != 0 && blockKind != 2) return kFailed;
  const int area = DataArea(blockKind);
  const int blockBytes = area + kBlockTail;
  const uint16_t id = cls == 10 ? 0x0A03 : 0x0281;
  int received = 0;
  // The bytes of the last block not yet in the CRC: summed while the next
  // reply is on its way.
  int unsummed = 0;
  if (crc) *crc = 0;
  do {
    if (!HaveChannel("FilePullRead") || !Lock()) return kFailed;
    if (MsgSend(cls, id, 0, static_cast<uint32_t>(fd), static_cast<uint32_t>(blockKind), nullptr, 0, nullptr) != 0) {
      Finish(false);
      return kFailed;
    }
    if (crc && unsummed > 0) *crc = Crc32(data + received - unsummed, static_cast<size_t>(unsummed), *crc);
    unsummed = 0;
    int c = cls, expected = id;
    uint32_t code = kFailed;
    // The block is read in place in the reply area (under the lock), not
    // copied into a block buffer first.
    const int n = MsgRecv(&c, &expected, nullptr, &code, nullptr, nullptr, 0, m_ReplyMs, nullptr);
    if (n < 0 || code != 0) {
      USBLINK_LOG(LOG_WARNING, "read ret failed, ret code:%d\n", static_cast<int>(code));
      Finish(false);
      return kFailed;
    }
    const uint8_t* block = m_Rx.get() + kKm3Head;
    const int got = std::min(m_ReplyBytes, blockBytes);
    // A short block reads as zero beyond its end, its length field too.
    uint8_t field[4] = {};
    for (int i = 0; i < 4 && area + i < got; ++i) field[i] = block[area + i];
    const int count = static_cast<int>(std::min<uint32_t>(LittleEndian32(field), static_cast<uint32_t>(area)));
    const bool fits = count <= size - received;
    // A count above zero was read from a length field this reply holds, past
    // the data area: every byte copied came with this reply.
    if (fits && count > 0) std::memcpy(data + received, block, static_cast<size_t>(count));
    Finish(true);
    if (!fits) {
      // More than the announced size: the device and host disagree on the file.
      USBLINK_LOG(LOG_WARNING, "block of %d bytes beyond the announced size %d", count, size);
      return kInterrupted;
    }
    received += count;
    unsummed = count;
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
  if (crc && unsummed > 0) *crc = Crc32(data + received - unsummed, static_cast<size_t>(unsummed), *crc);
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

bool Km3IfLinux::FilePushPrepare(FileTypeW type, bool big, const char* deviceName, int* fd) {
  *fd = 0;
  if (!HaveChannel("FilePushPrepare") || !Lock()) return false;
  char name[kNameField] = {};
  const size_t length = deviceName ? strnlen(deviceName, kMaxName + 1) : 0;
  if (length > kMaxName) return Finish(false);
  if (length) std::memcpy(name, deviceName, length);
  // A push from a host file names nothing: the type tells the device where it goes.
  const int payload = deviceName ? kNameField : 0;
  if (MsgSend(2, 0x0254, 0, static_cast<uint32_t>(type), big ? 1 : 0, deviceName ? name : nullptr, payload, nullptr) !=
      payload) {
    return Finish(false);
  }
  int c = 2, expected = 0x0254;
  uint32_t p2 = 0;
  if (MsgRecv(&c, &expected, nullptr, &p2, nullptr, nullptr, 0, m_ReplyMs, nullptr) >= 0) *fd = static_cast<int32_t>(p2);
  if (*fd <= 0) {
    USBLINK_LOG(LOG_WARNING, "file push prapare failed, fd:%d\n", *fd);
    return Finish(false);
  }
  return Finish(true);
}

bool Km3IfLinux::FilePushBlock(int fd, int blockKind, const uint8_t* block, int size) {
  if (!block || size < 1) return false;
  int32_t code = kFailed;
  int received = -1;
  const bool ok = Run("FilePushWrite", Km3Form::kSet, {2, 0x0255},
                      {.p2 = static_cast<uint32_t>(fd), .p3 = static_cast<uint32_t>(blockKind), .payload = block,
                       .length = size},
                      {.accept = Km3Accept::kP2Zero, .p2Out = &code, .received = &received});
  if (!ok && received >= 0) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:write ret failed, ret code:%d\n", "FilePushWrite", code);
  }
  return ok;
}

int Km3IfLinux::FilePushWrite(int fd, bool big, int64_t total, const std::function<size_t(uint8_t*, size_t)>& read,
                              const std::function<bool(float)>& progress, uint32_t* crc) {
  if (fd <= 0) {
    USBLINK_LOG(LOG_WARNING, "file push write failed, fd:%d\n", fd);
    return kBadDescriptor;
  }
  *crc = 0;
  const int area = big ? kHugeData : kSmallData;
  std::vector<uint8_t> block(static_cast<size_t>(area + kBlockTail));
  int64_t sent = 0;
  for (;;) {
    std::fill(block.begin(), block.end(), 0);
    const size_t count = read(block.data(), static_cast<size_t>(area));
    for (int i = 0; i < 4; ++i) block[static_cast<size_t>(area + i)] = static_cast<uint8_t>(count >> (8 * i));
    *crc = Crc32(block.data(), static_cast<int>(count), *crc);
    if (!FilePushBlock(fd, big ? 1 : 0, block.data(), static_cast<int>(block.size()))) return kFailed;
    sent += static_cast<int64_t>(count);
    if (progress && !progress(total > 0 ? static_cast<float>(sent) / static_cast<float>(total) : 1.0f)) {
      USBLINK_LOG(LOG_INFO, "func progress return false, user interrupt");
      return kInterrupted;
    }
    if (sent >= total) return kOk;
    if (count == 0) return kFailed;  // the source ended before its size
  }
}

int Km3IfLinux::FilePushFinish(int fd, uint32_t crc, bool interrupted) {
  if (!HaveChannel("FilePushFinish")) return kFailed;
  if (!m_Channel->MSG_Lock(m_ReplyMs)) {
    USBLINK_LOG(LOG_WARNING, "lock failed");
    return kFailed;
  }
  USBLINK_LOG(LOG_INFO, "push finish, fd:%d, is interrupt:%d, crc:%u\n", fd, interrupted ? 1 : 0, crc);
  uint8_t record[kFinishRecord] = {};
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (MsgSend(2, 0x0256, 0, static_cast<uint32_t>(fd), interrupted ? 1 : 0, record, kFinishRecord, nullptr) !=
      kFinishRecord) {
    m_Channel->MSG_Unlock();
    return kFailed;
  }
  int c = 2, expected = 0x0256;
  uint32_t code = static_cast<uint32_t>(-1);
  MsgRecv(&c, &expected, nullptr, &code, nullptr, nullptr, 0, kPushFinishMs, nullptr);
  if (code != 0) USBLINK_LOG(LOG_WARNING, "push finish failed, retval:%d\n", static_cast<int>(code));
  m_Channel->MSG_Unlock();
  return static_cast<int32_t>(code);
}

int Km3IfLinux::FilePush(FileTypeW type, const char* hostPath, std::function<bool(float)> progress) {
  if (!hostPath) {
    USBLINK_LOG(LOG_INFO, "file is null");
    return kNoHostPath;
  }
  const bool big = static_cast<int32_t>(type) == 0;
  int fd = 0;
  if (!FilePushPrepare(type, big, nullptr, &fd)) return kFailed;
  USBLINK_LOG(LOG_INFO, "push prepare, fd:%d, file type:%d\n", fd, static_cast<int>(type));
  std::FILE* file = std::fopen(hostPath, "rb");
  if (!file) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:host file:%s open faild!\n", "FilePush", hostPath);
    return kHostOpen;
  }
  std::fseek(file, 0, SEEK_END);
  const int64_t total = std::max<long>(std::ftell(file), 0);
  std::fseek(file, 0, SEEK_SET);
  uint32_t crc = 0;
  const int r = FilePushWrite(fd, big, total, [file](uint8_t* into, size_t n) { return std::fread(into, 1, n, file); },
                              progress, &crc);
  std::fclose(file);
  FilePushFinish(fd, r == kOk ? crc : 0, r != kOk);
  return r;
}

int Km3IfLinux::FilePush(FileTypeW type, const wchar_t* hostPath, std::function<bool(float)> progress) {
  if (!hostPath) return FilePush(type, static_cast<const char*>(nullptr), std::move(progress));
  const std::string narrow = WStringToUtf8(hostPath);
  if (narrow.empty()) return kHostOpen;
  return FilePush(type, narrow.c_str(), std::move(progress));
}

int Km3IfLinux::FilePush(FileTypeW type, const std::string& deviceName, const std::string& data,
                         std::function<bool(float)> progress) {
  if (data.empty()) {
    USBLINK_LOG(LOG_INFO, "send data empty");
    return kNoHostPath;
  }
  const bool big = static_cast<int32_t>(type) == 0;
  if (data.size() > static_cast<size_t>(kMaxStringBlocks) * static_cast<size_t>(big ? kHugeData : kSmallData)) {
    return kFailed;
  }
  int fd = 0;
  if (!FilePushPrepare(type, big, deviceName.c_str(), &fd)) return kFailed;
  USBLINK_LOG(LOG_INFO, "push prepare, fd:%d, file type:%d\n", fd, static_cast<int>(type));
  size_t at = 0;
  uint32_t crc = 0;
  const int r = FilePushWrite(
      fd, big, static_cast<int64_t>(data.size()),
      [&](uint8_t* into, size_t n) {
        const size_t count = std::min(n, data.size() - at);
        std::memcpy(into, data.data() + at, count);
        at += count;
        return count;
      },
      progress, &crc);
  const int finish = FilePushFinish(fd, r == kOk ? crc : 0, r != kOk);
  return r != kOk ? r : finish;
}

int Km3IfLinux::PullPass(const char* op, FileTypeR type, const char* deviceName, int blockKind,
                         const std::function<bool(float)>& progress, std::string* bytes, PullOutcome* outcome,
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
  if (size < 0 || !AnnouncedSizeTaken(op, size)) {
    if (size < 0) Tracer::Instance().Print(LOG_WARNING, "[%s()]:announced size %d refused", op, size);
    uint32_t ignored = 0;
    FilePullFinish(fd, &ignored, true, cls);
    return kFailed;
  }
  outcome->size = size;
  outcome->blockKind = blockKind >= 0 ? blockKind : (size > kLargeData ? 2 : 0);
  bytes->assign(static_cast<size_t>(size), '\0');
  uint32_t crc = 0;
  const int r =
      FilePullRead(fd, reinterpret_cast<uint8_t*>(bytes->data()), size, outcome->blockKind, progress, cls, &crc);
  uint32_t deviceCrc = 0;
  const int finish = FilePullFinish(fd, &deviceCrc, r != 0, cls);
  if (r != 0) return kInterrupted;
  if (finish != kOk) return finish;
  if (crc != deviceCrc) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:pull failed, crc verify failed! crc recived:%d, crc calculated:%d\n",
                             op, static_cast<int>(deviceCrc), static_cast<int>(crc));
    outcome->crcMismatch = true;
    return kFailed;
  }
  return kOk;
}

int Km3IfLinux::WriteHostFile(const char* hostPath, const std::string& bytes) {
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
  std::string bytes;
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
  PullOutcome outcome;
  // Straight into `out`: a large file is not copied once more.
  const int r = PullPass("FilePull", type, deviceName.c_str(), -1, progress, &out, &outcome);
  if (r != kOk) {
    out.clear();
    if (!outcome.prepared) return outcome.negativeDescriptor ? kBadDescriptor : kHostOpen;
    return r;
  }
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
