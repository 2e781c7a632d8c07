// The Bluetooth pass-through interface: framings, the receive path, the
// command exchange and its rows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "km3/km3_if_proxy_bt_private.h"
#include "km3/km3_mcu_forms.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kRxSize = 65536;
constexpr int kMaxReply = 51188;
constexpr int kMcuHead = 6;
constexpr uint8_t kMagic = 0xDA;
constexpr uint8_t kReportId = 0xC8;
constexpr int kOlderReport = 64;
constexpr int kOlderData = 60;
constexpr int kOlderGroup = 3;
constexpr int kOlderMaxReport = 3 * kOlderReport;
constexpr int kUnifiedHead = 13;
constexpr int kMaxEventBody = 1544;
constexpr char kHello[32] = "hello KM3-BT-PASSTHOUGH device!";

void Log(int level, const char* op, const char* text) { Tracer::Instance().Print(level, "[%s()]:%s", op, text); }

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t High(unsigned long v) { return static_cast<uint16_t>(v >> 16); }
uint16_t Low(unsigned long v) { return static_cast<uint16_t>(v); }

template <typename E>
uint16_t U(E value) {
  return static_cast<uint16_t>(value);
}

// The microcontroller request frame; the length byte holds the low 8 bits
// and the payload is cut to them.
std::vector<uint8_t> McuFrame(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload, int length) {
  const int carried = payload ? (length & 0xFF) : 0;
  std::vector<uint8_t> frame(static_cast<size_t>(kMcuHead + carried));
  frame[0] = cmd;
  frame[1] = static_cast<uint8_t>(carried);
  Put16(frame.data() + 2, p1);
  Put16(frame.data() + 4, p2);
  if (carried > 0) std::memcpy(frame.data() + kMcuHead, payload, static_cast<size_t>(carried));
  return frame;
}

// KM3 reports of `reportLen` bytes, zero-padded, sender id 0.
std::vector<std::vector<uint8_t>> Reports(const uint8_t* message, int length, int reportLen) {
  const int data = reportLen - 4;
  std::vector<std::vector<uint8_t>> reports;
  for (int at = 0, index = 0; at < length || index == 0; at += data, ++index) {
    const int n = std::min(data, length - at);
    std::vector<uint8_t> r(static_cast<size_t>(reportLen), 0);
    r[0] = kReportId;
    r[1] = static_cast<uint8_t>((at == 0 ? 1 : 0) | (at + n >= length ? 2 : 0));
    Put16(r.data() + 2, static_cast<uint16_t>(n | index << 10));
    std::memcpy(r.data() + 4, message + at, static_cast<size_t>(n));
    reports.push_back(std::move(r));
    if (at + n >= length) break;
  }
  return reports;
}

}  // namespace

Km3IfProxyBTPrivate::Km3IfProxyBTPrivate(EventIf* sink)
    : m_Queue(std::make_shared<std::deque<std::shared_ptr<MsgCache>>>()),
      m_Rx(std::make_unique<uint8_t[]>(kRxSize)),
      m_Sink(sink) {
  std::memset(m_Rx.get(), 0, kRxSize);
}

Km3IfProxyBTPrivate::~Km3IfProxyBTPrivate() {
  Log(LOG_INFO, "~Km3IfProxyBTPrivate", "uninit bt km3 channel");
  if (m_Channel) Close();
}

bool Km3IfProxyBTPrivate::Unified() const { return DataProto() == kOlderSpp && std::memcmp(m_Desc + 39, "2.0", 4) == 0; }
int Km3IfProxyBTPrivate::ReportSize() const { return Get16(m_Desc + 35); }
bool Km3IfProxyBTPrivate::Gate() const { return Greeted() || m_Uid.load() == 0; }

bool Km3IfProxyBTPrivate::Open(std::shared_ptr<Km3If> relay) {
  if (!relay) {
    Log(LOG_WARNING, "Open", "init bt km3 channel failed, channel is null");
    return false;
  }
  Log(LOG_INFO, "Open", "init bt km3 channel");
  m_Channel = std::make_unique<Channel>(Channel{relay});
  if (!relay->IsOpen()) {
    Log(LOG_WARNING, "Open", "init bt km3 channel failed, channel is not open");
    return false;
  }
  Passthough desc{};
  if (relay->PassthoughReq(desc)) {
    std::memcpy(m_Desc, desc.raw, sizeof(m_Desc));
  } else {
    BtPassthoughSupport support{};
    if (!relay->BtIsSupportDataPassThough(support) || support.raw[1] == 0) return false;
    std::memset(m_Desc, 0, sizeof(m_Desc));
    m_Uid = support.raw[0];
  }
  relay->SetPTEventHandle(static_cast<OSMessageH*>(this));
  if (Hello()) m_Flags |= 1;
  return true;
}

bool Km3IfProxyBTPrivate::Hello() {
  uint8_t answer[64] = {};
  const int n = MCUMsgSendAndRecv(0, 0, 0, kHello, sizeof(kHello), nullptr, nullptr, answer, sizeof(answer), kReplyMs);
  if (n < static_cast<int>(sizeof(kHello))) {
    Log(LOG_WARNING, "Hello", "hello failed");
    return false;
  }
  if (std::memcmp(answer, kHello, sizeof(kHello)) != 0) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:hello failed, recv:%.32s", "Hello", reinterpret_cast<char*>(answer));
    return false;
  }
  return true;
}

bool Km3IfProxyBTPrivate::IsOpen() {
  if (!m_Channel) {
    Log(LOG_WARNING, "IsOpen", "channel ptr is null");
    return false;
  }
  const auto relay = m_Channel->relay.lock();
  return relay && relay->IsOpen();
}

bool Km3IfProxyBTPrivate::Close() {
  Log(LOG_INFO, "Close", "close km3 bt channel");
  if (!m_Channel) {
    Log(LOG_WARNING, "Close", "channel ptr is null");
    return false;
  }
  if (const auto relay = m_Channel->relay.lock()) relay->SetPTEventHandle(nullptr);
  m_Channel.reset();
  m_Sink = nullptr;
  m_Uid = -1;
  return true;
}

int Km3IfProxyBTPrivate::GetLastError() {
  if (!m_Channel) Log(LOG_WARNING, "GetLastError", "channel ptr is null");
  return 0;
}

uint8_t Km3IfProxyBTPrivate::CheckSum(const uint8_t* bytes, int length) {
  uint8_t x = 0;
  for (int i = 0; i < length; ++i) x ^= bytes[i];
  return x;
}

int Km3IfProxyBTPrivate::PackSppHdr(uint8_t* out, int room, uint8_t seq, const uint8_t* reports, int count) {
  const int length = kOlderReport * count + 3;
  const int total = length + 7;
  if (count < 1 || count > kOlderGroup || room < total) return -1;
  std::memset(out, kMagic, 4);
  out[4] = static_cast<uint8_t>(length >> 8);
  out[5] = static_cast<uint8_t>(length);
  out[6] = seq;
  out[7] = 0x44;
  out[8] = 0x2C;
  std::memcpy(out + 9, reports, static_cast<size_t>(kOlderReport * count));
  out[total - 1] = CheckSum(out + 4, total - 5);
  return total;
}

int Km3IfProxyBTPrivate::PackSppHdrUnified(uint8_t* out, int room, uint8_t seq, uint16_t cmd, uint16_t p1, uint16_t p2,
                                           const void* payload, int length) {
  if (length < 0 || length + 4 > 0x7FFF || room < length + kUnifiedHead + 1 || (length > 0 && !payload)) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp hdr pack failed, buff:%p, payload len:%d", "PackSppHdrUnified",
                             static_cast<void*>(out), length);
    return -1;
  }
  const int field = length + 7;
  std::memset(out, kMagic, 4);
  out[4] = static_cast<uint8_t>(field >> 8);
  out[5] = static_cast<uint8_t>(field);
  out[6] = seq;
  out[7] = cmd < 256 ? 0x88 : 0xA8;
  out[8] = static_cast<uint8_t>(cmd);
  Put16(out + 9, p1);
  Put16(out + 11, p2);
  if (length > 0) std::memcpy(out + kUnifiedHead, payload, static_cast<size_t>(length));
  out[kUnifiedHead + length] = CheckSum(out + 4, kUnifiedHead + length - 4);
  return kUnifiedHead + length + 1;
}

bool Km3IfProxyBTPrivate::Carry(const uint8_t* frame, int length, std::shared_ptr<Km3If>& relay) {
  return relay->PassThough(const_cast<uint8_t*>(frame), length, 0);
}

bool Km3IfProxyBTPrivate::MCUMsgSend(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload, int length) {
  const int proto = DataProto();
  const bool unified = Unified();
  if (unified) Log(LOG_WARNING, "MCUMsgSend", "uinified\n");
  if (proto != kOlderSpp && proto != kBareReports) {
    Log(LOG_WARNING, "MCUMsgSend", "unknown passthouth data proto");
    return false;
  }
  if (unified) return ProcessSppKm3UnifiedProto(cmd, p1, p2, payload, length);
  const auto frame = McuFrame(cmd, p1, p2, payload, length);
  const int size = static_cast<int>(frame.size());
  return proto == kBareReports ? ProcessKm3Proto(frame.data(), size) : ProcessSppKm3Proto(frame.data(), size);
}

namespace {

// The relay for one request's frames, between its pass-through calls; a
// relay gone fails the send.
class RelayHold {
 public:
  RelayHold(const char* op, const std::weak_ptr<Km3If>* weak) {
    if (!weak) {
      Log(LOG_WARNING, op, "channel ptr is null");
      return;
    }
    relay = weak->lock();
    if (!relay) {
      Log(LOG_WARNING, op, "spChannel is null");
      return;
    }
    held = relay->BeforePassThough();
  }
  ~RelayHold() {
    if (held) relay->AfterPassThough();
  }
  RelayHold(const RelayHold&) = delete;
  RelayHold& operator=(const RelayHold&) = delete;
  std::shared_ptr<Km3If> relay;
  bool held = false;
};

}  // namespace

bool Km3IfProxyBTPrivate::ProcessSppKm3Proto(const uint8_t* message, int length) {
  const auto reports = Reports(message, length, kOlderReport);
  RelayHold hold("ProcessSppKm3Proto", m_Channel ? &m_Channel->relay : nullptr);
  if (!hold.held) return false;
  uint8_t group[kOlderMaxReport];
  uint8_t frame[kOlderMaxReport + 10];
  for (size_t at = 0; at < reports.size(); at += kOlderGroup) {
    const int count = static_cast<int>(std::min<size_t>(kOlderGroup, reports.size() - at));
    for (int i = 0; i < count; ++i) std::memcpy(group + i * kOlderReport, reports[at + i].data(), kOlderReport);
    m_Seq = static_cast<uint16_t>(m_Seq + 1 > 239 ? 0 : m_Seq + 1);
    const int n = PackSppHdr(frame, sizeof(frame), static_cast<uint8_t>(m_Seq), group, count);
    if (n < 0 || !Carry(frame, n, hold.relay)) {
      Log(LOG_WARNING, "ProcessSppKm3Proto", "PassThougt fail");
      return false;
    }
  }
  return true;
}

bool Km3IfProxyBTPrivate::ProcessSppKm3UnifiedProto(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload,
                                                    int length) {
  if (length + 4 > Get16(m_Desc + 37)) {
    Log(LOG_WARNING, "ProcessSppKm3UnifiedProto", "insight km3 data size is too big, error\n");
    return false;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(std::max(length, 0) + kUnifiedHead + 1));
  m_Seq = static_cast<uint16_t>(m_Seq + 1 > 127 ? 0 : m_Seq + 1);
  const int n = PackSppHdrUnified(frame.data(), static_cast<int>(frame.size()), static_cast<uint8_t>(m_Seq), cmd, p1, p2,
                                  payload, length);
  if (n < 0) return false;
  RelayHold hold("ProcessSppKm3UnifiedProto", m_Channel ? &m_Channel->relay : nullptr);
  if (!hold.held) return false;
  if (!Carry(frame.data(), n, hold.relay)) {
    Log(LOG_WARNING, "ProcessSppKm3UnifiedProto", "spChannel->PassThougt, error\n");
    return false;
  }
  return true;
}

bool Km3IfProxyBTPrivate::ProcessKm3Proto(const uint8_t* message, int length) {
  const int reportLen = ReportSize();
  if (reportLen <= 4 || reportLen > 1024) return false;
  const auto reports = Reports(message, length, reportLen);
  RelayHold hold("ProcessKm3Proto", m_Channel ? &m_Channel->relay : nullptr);
  if (!hold.held) return false;
  bool ok = false;
  for (const auto& report : reports) {
    ok = Carry(report.data(), reportLen, hold.relay);
    if (!ok) break;
  }
  return ok;
}

int Km3IfProxyBTPrivate::MsgRecv(uint8_t* buffer, int size, int timeoutMs) {
  if (!m_Channel) {
    Log(LOG_WARNING, "MsgRecv", "channel ptr is null");
    return 0;
  }
  if (m_Channel->relay.expired()) {
    Log(LOG_WARNING, "MsgRecv", "spChnnale is null");
    return 0;
  }
  // Each queued reply posted once: the count stays the queue's length.
  const bool posted = m_Ready.Wait(timeoutMs);
  OSAutoLock lock(*this);
  if (!m_Queue) return 0;
  if (m_Queue->empty()) {
    if (posted) return 0;
    Log(LOG_WARNING, "MsgRecv", "timeout");
    return -2;
  }
  const auto cache = m_Queue->front();
  m_Queue->pop_front();
  const int n = std::min(size, static_cast<int>(cache->length));
  std::memcpy(buffer, cache->data.get(), static_cast<size_t>(n));
  return n;
}

int Km3IfProxyBTPrivate::MCUMsgRecv(uint8_t cmd, uint16_t* p1Out, uint16_t* p2Out, void* into, int size,
                                    int timeoutMs) {
  const int capacity = kMcuHead + (into ? std::clamp(size, 0, kMaxReply) : 0);
  std::vector<uint8_t> reply(static_cast<size_t>(capacity));
  int remaining = timeoutMs > 0 ? timeoutMs : kReplyMs;
  int64_t start = Clock().NowUs();
  for (;;) {
    const int n = MsgRecv(reply.data(), capacity, remaining);
    if (n == -2) return -2;
    if (n >= kMcuHead && reply[0] == cmd) {
      if (p1Out) *p1Out = Get16(reply.data() + 2);
      if (p2Out) *p2Out = Get16(reply.data() + 4);
      const int copied = n - kMcuHead;
      if (copied > 0) std::memcpy(into, reply.data() + kMcuHead, static_cast<size_t>(copied));
      return copied;
    }
    if (n < kMcuHead) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:notice, recv unexpected! cur_msg:0x%x", "MCUMsgRecv", cmd);
    } else {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:drop incorrect msg:%x, cur_msg:%x", "MCUMsgRecv", reply[0], cmd);
    }
    const int64_t now = Clock().NowUs();
    remaining -= static_cast<int>((now - start) / 1000);
    start = now;
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:retry, recv timeoutMs:%d", "MCUMsgRecv", remaining);
    if (remaining <= 0) {
      Log(LOG_WARNING, "MCUMsgRecv", "notice, recv timeout!");
      return -2;
    }
  }
}

int Km3IfProxyBTPrivate::MCUMsgSendAndRecv(uint8_t cmd, uint16_t p1, uint16_t p2, const void* payload, int length,
                                           uint16_t* p1Out, uint16_t* p2Out, void* into, int size, int timeoutMs) {
  const uint16_t seq = m_Seq;
  if (!MCUMsgSend(cmd, p1, p2, payload, length)) return -1;
  int result = MCUMsgRecv(cmd, p1Out, p2Out, into, size, timeoutMs);
  if (result < 0) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:MCUMsgSendAndRecv fail msg %d proto %d ret %d", "MCUMsgSendAndRecv",
                             cmd, DataProto(), result);
    if (result == -2 && DataProto() == kOlderSpp) {
      m_Seq = seq;
      if (!MCUMsgSend(cmd, p1, p2, payload, length)) return -1;
      result = MCUMsgRecv(cmd, p1Out, p2Out, into, size, timeoutMs);
    }
  }
  return result;
}

// The receive side (the relay's receive thread).

void Km3IfProxyBTPrivate::ResetRx() {
  if (!m_Rx) m_Rx = std::make_unique<uint8_t[]>(kRxSize);
  std::memset(m_Rx.get(), 0, static_cast<size_t>(std::clamp(m_Offset, 0, kRxSize)));
  m_Received = m_Index = m_Offset = 0;
  m_Uid = -1;
}

int Km3IfProxyBTPrivate::OnMessage(const void* data, int length, int) {
  const auto* block = static_cast<const uint8_t*>(data);
  return Unified() ? ParseMsgUnified(block, length) : ParseMsg(block, length);
}

int Km3IfProxyBTPrivate::UnpackSppData(const uint8_t* block, int length, int* reportSize) {
  constexpr const char* op = "UnpackSppData";
  if (!block) {
    Log(LOG_WARNING, op, "spp hdr unpack failed, buffer is null");
    return -1;
  }
  if (length < 11) {
    Log(LOG_WARNING, op, "spp hdr unpack failed, buffer len is too short");
    return -1;
  }
  const uint8_t local = CheckSum(block, length - 1);
  if (local != block[length - 1]) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp verify failed, check sum err. remote:%d, local:%d", op,
                             static_cast<int8_t>(block[length - 1]), static_cast<int8_t>(local));
    return -1;
  }
  const uint32_t magic = static_cast<uint32_t>(block[0] << 24 | block[1] << 16 | block[2] << 8 | block[3]);
  if (magic != 0xDADADADA) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp hdr unpack failed, expect magic:0x%x, recv:0x%x", op, 0xDADADADA, magic);
    return -1;
  }
  if (block[8] != 0x2C) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp verify failed, attribute id err. expect:%d, real:%d", op, 44, block[8]);
    return -1;
  }
  const int field = block[4] << 8 | block[5];
  // The frame must hold what its length claims, and at most three reports.
  if (field < 3 || 6 + field + 1 > length || field - 3 > kOlderMaxReport) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp frame length %d beyond the block of %d", op, field, length);
    return -1;
  }
  *reportSize = field - 3;
  return 9;
}

bool Km3IfProxyBTPrivate::KM3HdrVerify(const uint8_t* report, int size) {
  constexpr const char* op = "KM3HdrVerify";
  if (report[0] != kReportId) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:repid unexpected, repid:%d", op, report[0]);
    return false;
  }
  if (size <= 4) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:recv size < HID hdr, size:%d", op, size);
    return false;
  }
  const int dataLength = Get16(report + 2) & 0x3FF;
  if (dataLength > size - 4) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:data len > expect size, data len:%d, max", op, dataLength);
    return false;
  }
  const int uid = report[1] >> 3;
  const int expected = m_Uid.load();
  if (expected == -1) {
    m_Uid = uid;
  } else if (uid != expected) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:recv uid[%d] != expect[%d]", op, uid, expected);
    return false;
  }
  return true;
}

int Km3IfProxyBTPrivate::ParseMsg(const uint8_t* block, int length) {
  const uint8_t* report = block;
  int size = length;
  if (DataProto() == kOlderSpp) {
    const int at = UnpackSppData(block, length, &size);
    if (at < 0) return -1;
    report = block + at;
  } else if (DataProto() != kBareReports || !block) {
    return -1;
  }
  if (size <= 0 || !KM3HdrVerify(report, size)) return -1;
  const bool first = report[1] & 1;
  const bool last = report[1] & 2;
  const int uid = report[1] >> 3;
  const int index = Get16(report + 2) >> 10;
  if (m_Offset != 0 && index == 0) {
    Log(LOG_WARNING, "ParseMsg", "data pkg index unexpect, is 0. reset rx info");
    ResetRx();
    m_Uid = uid;
  }
  if (m_Offset == 0 && !first) return -1;
  if (index != m_Index) return -1;
  const int n = std::min({Get16(report + 2) & 0x3FF, size - 4, kRxSize - m_Offset});
  std::memcpy(m_Rx.get() + m_Offset, report + 4, static_cast<size_t>(n));
  m_Offset += n;
  m_Received += n;
  ++m_Index;
  if (!last) return 0;
  if (uid == 7 || uid == 28 || uid == 29 || uid == 30) {
    SendEvent(m_Rx.get(), m_Received);
  } else {
    Queue(m_Rx.get(), m_Offset);
  }
  ResetRx();
  return 0;
}

int Km3IfProxyBTPrivate::ParseMsgUnified(const uint8_t* block, int length) {
  constexpr const char* op = "UnpackSppDataUnified";
  Tracer::Instance().Print(LOG_WARNING, "[%s()]:buff_len %d\n", op, length);
  if (!block || length < 11) {
    Log(LOG_WARNING, op, block ? "spp hdr unpack failed, buffer len is too short" : "spp hdr unpack failed, buffer is null");
    return -1;
  }
  const uint8_t local = CheckSum(block, length - 1);
  if (local != block[length - 1]) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp verify failed, check sum err. remote:%d, local:%d", op,
                             static_cast<int8_t>(block[length - 1]), static_cast<int8_t>(local));
    return -1;
  }
  const uint32_t magic = static_cast<uint32_t>(block[0] << 24 | block[1] << 16 | block[2] << 8 | block[3]);
  if (magic != 0xDADADADA) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp hdr unpack failed, expect magic:0x%x, recv:0x%x", op, 0xDADADADA, magic);
    return -1;
  }
  const int field = block[4] << 8 | block[5];
  if (field < 4 || 6 + field + 1 > length) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp frame length %d beyond the block of %d", op, field, length);
    return -1;
  }
  if (block[9] != 0) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp error code is failed, is %d\n", op, block[9]);
    return -1;
  }
  const int data = field - 4;
  Tracer::Instance().Print(LOG_WARNING, "[%s()]:spp len %d\n", op, data);
  if (kMcuHead + data > kRxSize) return -1;
  if (!m_Rx) {
    Log(LOG_WARNING, "ParseMsgUnified", "msg cache ptr is null, some error happen");
    return -1;
  }
  uint8_t* message = m_Rx.get();
  if (block[7] & 0x08) {
    if (data < 4) {
      Log(LOG_WARNING, "ParseMsgUnified", "error len just return\n");
      return -1;
    }
    if (data == 4) Log(LOG_WARNING, "ParseMsgUnified", "No Data Payload\n");
    message[0] = block[8];
    message[1] = static_cast<uint8_t>(data - 4);
    std::memcpy(message + 2, block + 10, static_cast<size_t>(data));
    m_Offset = kMcuHead + data - 4;
    Queue(message, m_Offset);
  } else if (!(block[6] & 0x80)) {
    message[0] = block[8];
    message[1] = static_cast<uint8_t>(data);
    std::memset(message + 2, 0, 4);
    std::memcpy(message + kMcuHead, block + 10, static_cast<size_t>(data));
    m_Offset = kMcuHead + data;
    Queue(message, m_Offset);
  } else {
    // The event id is the command byte as a signed number.
    Put16(message, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(block[8]))));
    Put16(message + 2, static_cast<uint16_t>(data));
    std::memcpy(message + 4, block + 10, static_cast<size_t>(data));
    m_Offset = 4 + data;
    SendEvent(message, m_Offset);
  }
  ResetRx();
  return 0;
}

void Km3IfProxyBTPrivate::Queue(const uint8_t* message, int length) {
  auto cache = std::make_shared<MsgCache>();
  cache->length = length;
  cache->data = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + 1);
  std::memcpy(cache->data.get(), message, static_cast<size_t>(length));
  cache->data[length] = 0;
  {
    OSAutoLock lock(*this);
    if (!m_Queue) {
      Log(LOG_WARNING, "ParseMsg", "msg list ptr may released");
      return;
    }
    m_Queue->push_back(std::move(cache));
  }
  m_Ready.Post();
}

void Km3IfProxyBTPrivate::SendEvent(const uint8_t* message, int length) {
  if (!message) {
    Log(LOG_ERROR, "SendEvent", "Invalid OSUSB_EventH::EVENT_Info");
    return;
  }
  if (length < 4) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:Invalid event size:%d", "SendEvent", length);
    return;
  }
  EventInfo info{};
  std::memcpy(&info, message, static_cast<size_t>(std::min<int>(length, sizeof(info))));
  if (info.size > kMaxEventBody) {
    Tracer::Instance().Print(LOG_ERROR, "[%s()]:Invalid event size:%d , should small than %d", "SendEvent", info.size,
                             kMaxEventBody);
    return;
  }
  if (EventIf* sink = m_Sink.load()) sink->OnEvent(&info);
}

// The rows.

int Km3IfProxyBTPrivate::Ask(uint8_t cmd, uint16_t p1, uint16_t p2, void* into, int size, uint16_t* p1Out,
                             uint16_t* p2Out, int timeoutMs, const void* payload, int length) {
  if (!Gate()) return -3;
  return MCUMsgSendAndRecv(cmd, p1, p2, payload, length, p1Out, p2Out, into, size, timeoutMs);
}

bool Km3IfProxyBTPrivate::GetVersion(Version& version) {
  std::memset(&version, 0, sizeof(version));
  uint8_t texts[54] = {};
  if (Ask(0x01, 0, 0, texts, sizeof(texts)) < 0) {
    Log(LOG_WARNING, "GetVersion", "get version failed");
    return false;
  }
  std::memcpy(version.text0, texts, 23);
  std::memcpy(version.text1, texts + 24, 23);
  return true;
}

bool Km3IfProxyBTPrivate::Reset(BootMode mode) { return Gate() && MCUMsgSend(0x05, U(mode), 0, nullptr, 0); }
bool Km3IfProxyBTPrivate::Poweroff() { return Gate() && MCUMsgSend(0x29, 0, 0, nullptr, 0); }

bool Km3IfProxyBTPrivate::EnvGet(const char* name, char* value, int, int) {
  if (!name || !Gate()) return false;
  return mcuforms::EnvGetByName(
             [this](const mcuforms::McuReq& q, const mcuforms::McuRsp& r) {
               return Ask(q.cmd, q.p1, q.p2, r.into, r.size, r.p1Out, r.p2Out, kReplyMs, q.payload, q.length);
             },
             name, value) > 0;
}

bool Km3IfProxyBTPrivate::EnvSet(const char* name, const char* value, int) {
  if (!name || !value || !Gate()) return false;
  return mcuforms::EnvSetByName(
             [this](const mcuforms::McuReq& q, const mcuforms::McuRsp& r) {
               return Ask(q.cmd, q.p1, q.p2, r.into, r.size, r.p1Out, r.p2Out, kReplyMs, q.payload, q.length);
             },
             name, value) > 0;
}

bool Km3IfProxyBTPrivate::EnvGetLarge(const char* name, char* value, int env, int timeoutMs) {
  return Gate() && EnvGet(name, value, env, timeoutMs);
}
bool Km3IfProxyBTPrivate::EnvSetLarge(const char* name, const char* value, int env) {
  return Gate() && EnvSet(name, value, env);
}

bool Km3IfProxyBTPrivate::MtdGetInfo(MtdInfo& info) {
  uint8_t answer[32 * mcuforms::kMtdRecord];
  const int n = Ask(0x08, 0, 0, answer, sizeof(answer));
  if (n < mcuforms::kMtdRecord) return false;
  mcuforms::FillMtd(info, answer, n, mcuforms::kMtdRecord);
  return true;
}

bool Km3IfProxyBTPrivate::MtdGetInfoExt(MtdInfo& info) {
  std::memset(&info, 0, sizeof(info));
  uint8_t answer[32 * mcuforms::kMtdRecordExt];
  const int n = Ask(0x25, 0, 0, answer, sizeof(answer));
  if (n < mcuforms::kMtdRecordExt) return false;
  mcuforms::FillMtd(info, answer, n, mcuforms::kMtdRecordExt);
  return true;
}

bool Km3IfProxyBTPrivate::MtdErase(int, unsigned long addr, unsigned long length) {
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i));
  return Ask(0x0a, High(addr), Low(addr), nullptr, 0, nullptr, nullptr, 100000, size, 8) >= 0;
}

bool Km3IfProxyBTPrivate::MtdFlush(int, int) { return Ask(0x0d) >= 0; }

int Km3IfProxyBTPrivate::MtdWrite(int, unsigned long addr, const void* data, unsigned long length, bool) {
  if (!data || length == 0) return 0;
  // 174 bytes make a 180-byte frame: three older reports exactly.
  const unsigned long chunk = DataProto() == kBareReports ? 224 : 174;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (unsigned long done = 0; done < length;) {
    const int n = static_cast<int>(std::min(chunk, length - done));
    const unsigned long at = addr + done;
    if (Ask(0x0b, High(at), Low(at), nullptr, 0, nullptr, nullptr, kReplyMs, bytes + done, n) < 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return static_cast<int>(length);
}

int Km3IfProxyBTPrivate::MtdRead(int, unsigned long addr, void* buffer, unsigned long length, bool) {
  if (!buffer || length == 0) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint8_t zeros[54] = {};
  for (unsigned long done = 0; done < length;) {
    const int n = static_cast<int>(std::min<unsigned long>(sizeof(zeros), length - done));
    const unsigned long at = addr + done;
    uint8_t scratch[sizeof(zeros)] = {};
    if (Ask(0x0c, High(at), Low(at), scratch, n, nullptr, nullptr, kReplyMs, zeros, n) < 0) return 0;
    std::memcpy(bytes + done, scratch, static_cast<size_t>(n));
    done += static_cast<unsigned long>(n);
  }
  return static_cast<int>(length);
}

bool Km3IfProxyBTPrivate::MtdDevCheckDone(int, unsigned long value) {
  uint16_t p1 = 0xFFFF;
  return Ask(0x1c, High(value), Low(value), nullptr, 0, &p1, nullptr, 30000) >= 0 && p1 == 0;
}

bool Km3IfProxyBTPrivate::MtdSetRomInfo(McuRomInfo& info) {
  return Ask(0x24, sizeof(info), 0, nullptr, 0, nullptr, nullptr, kReplyMs, &info, sizeof(info)) >= 0;
}

bool Km3IfProxyBTPrivate::MtdSetRomUID(unsigned long uid) {
  return Ask(0x48, High(uid), Low(uid), nullptr, 0, nullptr, nullptr, 30000) >= 0;
}

bool Km3IfProxyBTPrivate::MtdOffsetQuery(const char* name, int length, McuOffsetInfo* out) {
  if (length < 0 || (length > 0 && !name)) return false;
  const auto len = static_cast<unsigned long>(length);
  return Ask(0x49, High(len), Low(len), out, out ? static_cast<int>(sizeof(*out)) : 0, nullptr, nullptr, 30000, name,
             length) >= 0;
}

bool Km3IfProxyBTPrivate::MtdSetFwupStart() {
  uint16_t p1 = 0xFFFF;
  return Ask(0x31, 0, 0, nullptr, 0, &p1, nullptr, 3000) >= 0 && p1 == 0;
}

bool Km3IfProxyBTPrivate::MtdSetFwupEnd() {
  uint16_t p1 = 0xFFFF;
  return Ask(0x32, 0, 0, nullptr, 0, &p1, nullptr, 30000) >= 0 && p1 == 0;
}

bool Km3IfProxyBTPrivate::MtdGetUpgradeOffsetInfo(HidOffsetInfo& info) {
  if (Ask(0x4e, 0, 0, &info, sizeof(info), nullptr, nullptr, 3000) < 0) return false;
  OSPrintInfo("the offset is %d, size is %d\n", static_cast<int>(mcuforms::Get32(info.raw + 4)),
              static_cast<int>(mcuforms::Get32(info.raw)));
  return true;
}

bool Km3IfProxyBTPrivate::MtdSendRomMd5Info(HidMd5Info& info) {
  if (Ask(0x4f, 0, 0, nullptr, 0, nullptr, nullptr, kReplyMs, info.raw, 4) < 0) return false;
  for (int i = 0; i < 4; ++i) OSPrintInfo("%d :%02x", i, info.raw[i]);
  return true;
}

bool Km3IfProxyBTPrivate::BtGet(int index, BtDevList& list) {
  std::memset(&list, 0, sizeof(list));
  uint16_t p1 = 0xFFFF;
  const int n = MCUMsgSendAndRecv(0x14, static_cast<uint16_t>(index), 0, nullptr, 0, &p1, nullptr, &list, sizeof(list),
                                  kReplyMs);
  return n >= 0 && static_cast<int16_t>(p1) >= 0 && n >= 1 + 44 * list.raw[0];
}

bool Km3IfProxyBTPrivate::GetBattery(int&, int&) { return false; }
bool Km3IfProxyBTPrivate::SetBusyLight(BusylightStatus) { return false; }
bool Km3IfProxyBTPrivate::GetBusyLight(BusylightStatus&) { return false; }

bool Km3IfProxyBTPrivate::GetBattery(BatteryInfo& info) {
  return Ask(0x10, 0, 0, &info, sizeof(info)) >= static_cast<int>(sizeof(info));
}

bool Km3IfProxyBTPrivate::GetHeadSetBattery(BatteryInfo& info, unsigned int& value) {
  uint16_t p1 = 0, p2 = 0;
  if (Ask(0x4a, 0, 0, &info, sizeof(info), &p1, &p2) < static_cast<int>(sizeof(info))) return false;
  value = static_cast<unsigned int>(p1) << 16 | p2;
  return true;
}

bool Km3IfProxyBTPrivate::GetHeadSetBattery(BatteryInfo& info) {
  return Ask(0x4a, 0, 0, &info, sizeof(info)) >= static_cast<int>(sizeof(info));
}

bool Km3IfProxyBTPrivate::SetBatteryCalibration(short value) {
  uint16_t p1 = 0xFFFF;
  return Ask(0x4d, static_cast<uint16_t>(value), 0, nullptr, 0, &p1) >= 0 && p1 != 0xFFFF;
}

bool Km3IfProxyBTPrivate::Audio(int a, int b) { return Ask(0x1e, U(a), U(b)) >= 0; }
bool Km3IfProxyBTPrivate::MicSwitch(int value) { return Ask(0x2c, U(value)) >= 0; }
bool Km3IfProxyBTPrivate::SetDeviceLedColor(DeviceLedColor color) { return Ask(0x28, U(color)) >= 0; }
bool Km3IfProxyBTPrivate::EnterFactoryMode(FactoryTestMode mode) { return Ask(0x2b, U(mode)) >= 0; }

bool Km3IfProxyBTPrivate::GetResetResult(BootMode mode, int& result) {
  uint16_t p2 = 0;
  if (Ask(0x2d, U(mode), 0, nullptr, 0, nullptr, &p2) < 0) return false;
  result = static_cast<int16_t>(p2);
  OSPrintError("lp =%d", result);
  return true;
}

bool Km3IfProxyBTPrivate::GetFeatures(DeviceFeatures& features) {
  uint8_t bitmap[64] = {};
  const int n = Ask(0x1b, 0, 0, bitmap, sizeof(bitmap));
  if (n < static_cast<int>(sizeof(bitmap))) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:get features failed, ret:%d", "GetFeatures", n);
    return false;
  }
  features.count = mcuforms::UnpackBits(bitmap, sizeof(bitmap), features.features);
  return true;
}

bool Km3IfProxyBTPrivate::GetSettings(DeviceSettings& settings, DeviceSettingVersion& version) {
  uint8_t bitmap[32] = {};
  uint16_t p1 = 0xFFFF, p2 = 0;
  const int n = Ask(0x1f, 0, 0, bitmap, sizeof(bitmap), &p1, &p2);
  if (n < static_cast<int>(sizeof(bitmap)) || static_cast<int16_t>(p1) < 0) {
    Log(LOG_WARNING, "GetSettings", "get settingmap failed");
    return false;
  }
  settings.count = mcuforms::UnpackBits(bitmap, sizeof(bitmap), settings.settings);
  version = static_cast<DeviceSettingVersion>(p2);
  return true;
}

bool Km3IfProxyBTPrivate::GetIdleStatus(int, DeviceStatus& status) {
  uint16_t p1 = 0xFFFF, p2 = 0;
  if (Ask(0x21, 0, 0, nullptr, 0, &p1, &p2) < 0) {
    Log(LOG_WARNING, "GetIdleStatus", "get idle status failed");
    return false;
  }
  if (static_cast<int16_t>(p1) < 0) return false;
  status = static_cast<DeviceStatus>(p2);
  return true;
}

bool Km3IfProxyBTPrivate::GetDeviceUpgradeInProcessing(unsigned short& value) {
  uint16_t p1 = 0;
  if (Ask(0x50, 0, 0, nullptr, 0, &p1, nullptr, 3000) < 0) return false;
  value = p1;
  OSPrintError("State is %d\n", value);
  return true;
}

bool Km3IfProxyBTPrivate::GetUpgradeReady(int& value) {
  uint16_t p1 = 0;
  if (Ask(0x5a, 0, 0, nullptr, 0, &p1, nullptr, 3000) < 0) return false;
  value = p1;
  OSPrintError("restart same rom state is %d\n", value);
  return true;
}

bool Km3IfProxyBTPrivate::GetUpgradeBatteryLow(int& value) {
  uint16_t p1 = 0;
  if (Ask(0x5b, 0, 0, nullptr, 0, &p1, nullptr, 3000) < 0) return false;
  value = p1;
  OSPrintError("battery low state is %d\n", value);
  return true;
}

bool Km3IfProxyBTPrivate::ResetParam(DeviceParamType type, int value) { return Ask(0x26, U(type), U(value)) >= 0; }

bool Km3IfProxyBTPrivate::GetParamResetable(DeviceParamType type, int value, int& result) {
  uint16_t p1 = 0;
  if (Ask(0x27, U(type), U(value), nullptr, 0, &p1) < 0) return false;
  result = p1 != 0;
  return true;
}

bool Km3IfProxyBTPrivate::SetPeqParam(void* data, unsigned short length, void* answer, short size) {
  if (length > 0 && !data) return false;
  uint16_t p1 = 0, p2 = 0;
  if (Ask(0x63, 0x0400, 0x0101, answer, answer ? std::max<int>(size, 0) : 0, &p1, &p2, kReplyMs, data, length) < 0) {
    return false;
  }
  return p1 == 0x0400 && p2 == 0x0101;
}

bool Km3IfProxyBTPrivate::MtdCertificateWrite(char* data, int length) {
  if (!data || length < 1) return false;
  MtdInfo info{};
  if (!MtdGetInfo(info) || info.table.count == 0) return false;
  const MtdEntry* entry = mcuforms::Certificate(info.table);
  if (!entry) return false;
  mcuforms::PrintEntry(*entry);
  if (!MtdErase(entry->id, entry->addr, entry->size)) return false;
  return MtdWrite(entry->id, entry->addr, data, static_cast<unsigned long>(length), false) != 0;
}

bool Km3IfProxyBTPrivate::MtdCertificateRead(char* buffer, int length) {
  if (!buffer || length < 1) return false;
  MtdInfo info{};
  if (!MtdGetInfo(info)) return false;
  OSPrintError("mtd_count  is  %d \n", static_cast<int>(info.table.count));
  const MtdEntry* entry = mcuforms::Certificate(info.table);
  if (!entry) return false;
  mcuforms::PrintEntry(*entry);
  if (entry->size < static_cast<uint32_t>(length)) return false;
  return MtdRead(entry->id, entry->addr, buffer, static_cast<unsigned long>(length), false) != 0;
}

int Km3IfProxyBTPrivate::GetLogDumpSize(int* size) {
  uint8_t answer[4] = {};
  uint16_t p1 = 0;
  const int n = MCUMsgSendAndRecv(0x45, 0, 0, nullptr, 0, &p1, nullptr, answer, sizeof(answer), kReplyMs);
  if (n < 0) return -1;
  if (size) *size = static_cast<int>(mcuforms::Get32(answer));
  return p1;
}

int Km3IfProxyBTPrivate::GetLogDumpExit(unsigned short& crc) {
  uint16_t p1 = 0, p2 = 0;
  if (MCUMsgSendAndRecv(0x46, 0, 0, nullptr, 0, &p1, &p2, nullptr, 0, kReplyMs) < 0) return -1;
  crc = p2;
  OSPrintError("The crc is %d\n", crc);
  return p1;
}

int Km3IfProxyBTPrivate::ReadLog(void* buffer, int size, int chunk, bool* over) {
  if (!buffer || size < 1) return 0;
  constexpr int kScratch = 1024;
  chunk = std::clamp(chunk, 255, kScratch);
  auto* out = static_cast<uint8_t*>(buffer);
  uint8_t scratch[kScratch];
  int done = 0;
  while (done < size) {
    const int asked = std::min(chunk, size - done);
    uint16_t p1 = 0;
    const int n = MCUMsgSendAndRecv(0x47, static_cast<uint16_t>(asked), 0, nullptr, 0, &p1, nullptr, scratch,
                                    sizeof(scratch), kReplyMs);
    const int delivered = static_cast<int16_t>(p1);
    if (n < 0 || delivered < 1) break;
    // More than asked would run past the caller's buffer: the read ends.
    if (delivered > asked) {
      if (over) *over = true;
      break;
    }
    const int copy = std::min(n, delivered);
    std::memcpy(out + done, scratch, static_cast<size_t>(copy));
    done += copy;
    if (copy < delivered) break;
  }
  return done;
}

bool Km3IfProxyBTPrivate::LogExport(const char* path, int) {
  int offered = 0;
  return mcuforms::ExportLog(path, {.size =
                                        [&](int* size) {
                                          offered = GetLogDumpSize(size);
                                          return offered;
                                        },
                                    .read = [&](uint8_t* dump, int size) { return ReadLog(dump, size, offered); },
                                    .end = [this](unsigned short& crc) { return GetLogDumpExit(crc); }});
}

bool Km3IfProxyBTPrivate::LogExport(const wchar_t* path, int unused) {
  if (!path) return false;
  const std::string narrow = WStringToUtf8(path);
  return !narrow.empty() && LogExport(narrow.c_str(), unused);
}

}  // namespace NS_USBLINK
