/*
 * Turns the bytes received on a room connection into injected touches and keys. PushData appends
 * them to the parser under m_mutex and wakes the capture thread, which takes one message per pass
 * through ReadEvent. Touches are mapped to screen points there, then steadied and injected by
 * CaptureLoop without the lock; keys are translated through a static table and injected inside
 * ReadEvent with the lock held. Parser, mapping, pressed keys and error handler share that mutex.
 * Stopping joins the thread before it releases held keys and resets touch.
 */
#include "marl/touch_control/remote_ctrl_client.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "corvane/remoteinput/remote_input.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/algorithm/cipher.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/algorithm/tick_count.h"
#include "marl/base/log/log_manager.h"
#include "marl/touch_control/touch_injection.h"

namespace marl::touch_control {

namespace {

using marl::base::algorithm::ReadBigEndian32;

constexpr std::size_t kRecordSize = 13;
constexpr std::size_t kHeaderSize = 12;
// These bytes lead a ciphered payload and the cipher text follows, so a ciphered touch has 32
// payload bytes and a ciphered key message 28.
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kTouchPayload = 16;
constexpr std::size_t kKeyPayload = 12;
constexpr uint32_t kTypeTouch = 0;
constexpr uint32_t kTypeKey = 1;

const std::unordered_map<uint32_t, uint32_t>& KeyTable() {
  static const std::unordered_map<uint32_t, uint32_t> table = [] {
    std::unordered_map<uint32_t, uint32_t> t;
    // KEY_A .. KEY_Z in letter order.
    const uint32_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    // The index is the letter's place in the alphabet: letters[1] is 48, so key 48 gives 0x62, a
    // lower-case b.
    for (uint32_t i = 0; i < 26; ++i) t[letters[i]] = 0x61 + i;
    for (uint32_t i = 0; i < 9; ++i) t[2 + i] = 0x31 + i;  // KEY_1 .. KEY_9
    t[11] = 0x30;                                           // KEY_0
    // Codes that follow no run are listed singly. Keys 87 and 88 carry on from the F-key loop
    // below, which ends with 0xFFC7 for key 68.
    const std::pair<uint32_t, uint32_t> rest[] = {
        {57, 0x20},     {12, 0x2D},     {43, 0x5C},     {39, 0x3B},     {40, 0x27},     {41, 0x60},
        {51, 0x2C},     {52, 0x2E},     {53, 0x2F},     {13, 0xFFBD},   {26, 0x7B},     {27, 0x7D},
        {28, 0xFF0D},   {1, 0xFF1B},    {14, 0xFF08},   {15, 0xFF09},   {58, 0xFFE5},   {87, 0xFFC8},
        {88, 0xFFC9},   {99, 0xFF15},   {70, 0xFF14},   {119, 0xFF6B},  {110, 0xFF63},  {102, 0xFF50},
        {111, 0xFFFF},  {107, 0xFF57},  {104, 0xFF55},  {109, 0xFF56},  {106, 0xFF53},  {105, 0xFF51},
        {108, 0xFF54},  {103, 0xFF52},
    };
    for (const auto& [linux_key, keysym] : rest) t[linux_key] = keysym;
    for (uint32_t i = 0; i < 10; ++i) t[59 + i] = 0xFFBE + i;  // KEY_F1 .. KEY_F10
    return t;
  }();
  return table;
}

// Loaded with the library, as the table never changes.
[[maybe_unused]] const bool kKeyTableBuilt = (KeyTable(), true);

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace

// No table entry has the value 0, so 0 is free to mean no conversion.
uint32_t ConvertLinuxCoreKeyToX11Key(uint32_t linuxKey) {
  const auto& table = KeyTable();
  const auto it = table.find(linuxKey);
  return it == table.end() ? 0 : it->second;
}

// m_hasKey says a key was given, m_key that it was usable. Keeping them apart makes Next skip
// messages after a bad key instead of reading cipher text as clear fields. The old key is wiped
// first, so a failed change does not go on using it.
void TouchFrameParser::SetKey(const std::string& hexKey) {
  m_hasKey = !hexKey.empty();
  m_key.clear();
  if (!m_hasKey) return;
  std::string bytes;
  if (marl::base::algorithm::HexDecode(hexKey, bytes) &&
      (bytes.size() == 16 || bytes.size() == 24 || bytes.size() == 32))
    m_key = std::move(bytes);
}

bool TouchFrameParser::Append(const void* data, std::size_t size) {
  // Comparing with the space left avoids the overflow that adding size to the buffer length could
  // cause. This same check keeps the buffer within kMaxBuffered, so the subtraction cannot wrap.
  if (size > kMaxBuffered - m_buffer.size()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  m_buffer.insert(m_buffer.end(), p, p + size);
  return true;
}

// Takes at most one item from the front per call. An incomplete one stays buffered, so input may
// be split at any byte.
TouchFrameParser::Item TouchFrameParser::Next() {
  Item item;
  if (m_frameMode == 0) {
    if (m_buffer.size() < kRecordSize) return item;
    const uint8_t* p = m_buffer.data();
    item.kind = Kind::kTouch;
    item.touch.id = ReadBigEndian32(p);
    item.touch.x = static_cast<int32_t>(ReadBigEndian32(p + 4));
    item.touch.y = static_cast<int32_t>(ReadBigEndian32(p + 8));
    item.touch.action = p[12];
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + kRecordSize);
    return item;
  }
  if (m_frameMode != 1 && m_frameMode != 2) return item;
  // A header alone is never taken: a message is examined from its 13th byte.
  if (m_buffer.size() <= kHeaderSize) return item;
  const uint8_t* p = m_buffer.data();
  // The first four header bytes are not read. Type and length are in clear even when a key is set.
  const uint32_t type = ReadBigEndian32(p + 4);
  const uint64_t length = ReadBigEndian32(p + 8);
  // Checked before waiting for the payload. The largest accepted message is 4096 + 12 = 4108
  // bytes, which fits the buffer. The caller must clear the buffer, or the next call meets the
  // same header again.
  if (length > kMaxPayload) {
    item.kind = Kind::kOverflow;
    return item;
  }
  const uint64_t total = length + kHeaderSize;
  if (m_buffer.size() < total) return item;
  // Copied before the erase, which invalidates p. From here on the message is gone whatever it
  // holds, so a malformed one cannot block those behind it.
  std::string payload(reinterpret_cast<const char*>(p + kHeaderSize), static_cast<std::size_t>(length));
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
  // Stays kSkipped unless a known type comes with its exact payload size.
  item.kind = Kind::kSkipped;
  if (m_hasKey) {
    std::string plain;
    if (payload.size() <= kIvSize || m_key.empty()) return item;
    // OFB works as a stream cipher, so the plain text is as long as the cipher text and the size
    // checks below serve clear and deciphered messages alike.
    if (!marl::base::algorithm::Cipher::CipherData(marl::base::algorithm::Cipher::kDecrypt,
                                                   marl::base::algorithm::Cipher::kOfb,
                                                   marl::base::algorithm::Cipher::kNoPadding,
                                                   std::string_view(payload).substr(kIvSize), m_key,
                                                   std::string_view(payload).substr(0, kIvSize), plain))
      return item;
    payload = std::move(plain);
  }
  const auto* q = reinterpret_cast<const uint8_t*>(payload.data());
  if (type == kTypeTouch && payload.size() == kTouchPayload) {
    item.kind = Kind::kTouch;
    item.touch.action = static_cast<uint8_t>(ReadBigEndian32(q) & 0xFF);
    item.touch.id = ReadBigEndian32(q + 4);
    item.touch.x = static_cast<int32_t>(ReadBigEndian32(q + 8));
    item.touch.y = static_cast<int32_t>(ReadBigEndian32(q + 12));
  } else if (type == kTypeKey && payload.size() == kKeyPayload) {
    item.kind = Kind::kKey;
    item.key.key_sym = ReadBigEndian32(q);
    item.key.key_code = ReadBigEndian32(q + 4);
    item.key.down = ReadBigEndian32(q + 8);
  }
  return item;
}

bool TouchMapping::Update(const marl::video::ScreenRect& r) {
  const int64_t w = int64_t{r.right} - r.left;
  const int64_t h = int64_t{r.bottom} - r.top;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  // Judged anew on each call. The default is stored in m_code, so the next call finds a valid size
  // and clears the flag unless SetCodeInfo has set an empty one again.
  m_codeDefaulted = m_code.w < 1 || m_code.h < 1;
  if (m_codeDefaulted) m_code = {0, 0, 1920, 1080};
  m_src = {r.left, r.top, static_cast<int>(w), static_cast<int>(h)};
  m_scaleDiff = 0;
  m_compared = false;
  // Tested before the mode, so equal sizes need only an offset even with StretchFull.
  if (m_src.w == m_code.w && m_src.h == m_code.h) {
    m_scaleType = SCALE_TYPE_NO_CHANGED;
    m_dst = {m_code.x, m_code.y, m_src.w, m_src.h};
  } else if (m_mode == StretchFull) {
    m_scaleType = SCALE_TYPE_FULL_WIDTH_HEIGHT;
    m_dst = {0, 0, m_code.w, m_code.h};
  } else {
    const float srcScale = static_cast<float>(static_cast<double>(m_src.w) / m_src.h);
    const float codeScale = static_cast<float>(static_cast<double>(m_code.w) / m_code.h);
    m_scaleDiff = srcScale - codeScale;
    m_compared = true;
    // The tolerance absorbs near-equal ratios: 1366x768 differs from 1920x1080 by about 0.0009 and
    // is stretched rather than given thin bars.
    const double d = m_scaleDiff;
    // A wider area fills the width, with bars above and below. For 2560x1080 in a 1920x1080 frame,
    // dh = 1920 / 2560 * 1080 = 810 and the top bar is (1080 - 810) / 2 = 135.
    if (d > 0.001) {
      m_scaleType = SCALE_TYPE_FULL_WIDTH;
      const int dh = static_cast<int>(static_cast<double>(m_code.w) / m_src.w * m_src.h);
      m_dst = {0, (m_code.h - dh) / 2, m_code.w, dh};
    } else if (d < -0.001) {
      m_scaleType = SCALE_TYPE_FULL_HEIGHT;
      const int dw = static_cast<int>(static_cast<double>(m_code.h) / m_src.h * m_src.w);
      m_dst = {(m_code.w - dw) / 2, 0, dw, m_code.h};
    } else {
      m_scaleType = SCALE_TYPE_FULL_WIDTH_HEIGHT;
      m_dst = {0, 0, m_code.w, m_code.h};
    }
  }
  // Map reads these copies and not m_code, so a new code size cannot mix with an m_dst worked out
  // for the old one.
  m_normWidth = m_code.w;
  m_normHeight = m_code.h;
  return true;
}

// Goes from 1/10000 units to frame pixels, then from m_dst to m_src. With a 2560x1080 area at the
// origin and m_dst {0, 135, 1920, 810}, touch (5000, 5000) becomes frame point (960, 540), then X
// = 2560 * 960 / 1920 = 1280 and Y = 1080 * (540 - 135) / 810 = 540.
std::optional<std::pair<int32_t, int32_t>> TouchMapping::Map(int32_t x, int32_t y) const {
  if (x < 0 || x > 10000 || y < 0 || y > 10000) return std::nullopt;
  const int x1 = static_cast<int>(static_cast<float>(x) / 10000.0f * static_cast<float>(m_normWidth));
  const int y1 = static_cast<int>(static_cast<float>(y) / 10000.0f * static_cast<float>(m_normHeight));
  int64_t X = 0, Y = 0;
  if (m_scaleType == SCALE_TYPE_NO_CHANGED) {
    X = int64_t{x1} + m_src.x;
    Y = int64_t{y1} + m_src.y;
  } else {
    // With that m_dst, y = 1000 gives row 108, inside the 135-row top bar, and is dropped.
    if ((m_scaleType == SCALE_TYPE_FULL_WIDTH || m_scaleType == SCALE_TYPE_FULL_HEIGHT) &&
        (x1 < m_dst.x || x1 > m_dst.x + m_dst.w || y1 < m_dst.y || y1 > m_dst.y + m_dst.h))
      return std::nullopt;
    // An extreme shape can truncate to nothing: 5000x1 in a 1920x1080 frame gives dh = 0.384, cut
    // to 0, which must not be divided by.
    if (m_dst.w <= 0 || m_dst.h <= 0) return std::nullopt;
    X = static_cast<int64_t>(m_src.x + m_src.w * (static_cast<double>(x1 - m_dst.x) / m_dst.w));
    Y = static_cast<int64_t>(m_src.y + m_src.h * (static_cast<double>(y1 - m_dst.y) / m_dst.h));
  }
  // In the same example x = 10000 gives X = 2560, one past the last column, and is pulled back to
  // 2559. Before the first Update m_src is empty and nothing is clamped.
  if (m_src.w > 0 && m_src.h > 0) {
    X = std::clamp<int64_t>(X, m_src.x, int64_t{m_src.x} + m_src.w - 1);
    Y = std::clamp<int64_t>(Y, m_src.y, int64_t{m_src.y} + m_src.h - 1);
  }
  return std::pair{static_cast<int32_t>(X), static_cast<int32_t>(Y)};
}

namespace {
bool Near(int32_t a, int32_t b) {
  // Taken in 64 bits, as the difference of two int32 values can overflow.
  const int64_t d = int64_t{a} - b;
  return d >= -19 && d <= 19;
}
}  // namespace

// Example: a press at (100, 200) and its release 100 ms later at (108, 195) both land on (100,
// 200). A press with the same id at (110, 210) within 400 ms of that release lands there too.
void TapSteadier::Apply(TouchEvent& e, uint64_t now) {
  // Moves also carry action 1, so they are held still under the same conditions. The initial id of
  // -1 cannot equal a widened uint32_t, so nothing matches before a tap is stored.
  if (e.action == 1 && int64_t{e.id} == m_tap.id && now - m_tap.time <= 400 && Near(e.x, m_tap.x) &&
      Near(e.y, m_tap.y)) {
    e.x = m_tap.x;
    e.y = m_tap.y;
  } else if (e.action == 0 && int64_t{e.id} == m_prev.id && now - m_prev.time <= 150 && Near(e.x, m_prev.x) &&
             Near(e.y, m_prev.y) && m_prev.action == 1) {
    e.x = m_prev.x;
    e.y = m_prev.y;
    m_tap = {m_prev.id, now, m_prev.x, m_prev.y, 0};
  }
}

void TapSteadier::Record(const TouchEvent& e, uint64_t timeMs) { m_prev = {int64_t{e.id}, timeMs, e.x, e.y, e.action}; }

// The key function stays empty, which makes the constructor create a RemoteInput for Key to use.
RemoteCtrlClient::Injectors RemoteCtrlClient::DefaultInjectors() {
  Injectors injectors;
  injectors.touch = [](const TouchEvent& e) {
    const TouchPoint point{e.id, e.x, e.y, e.action};
    InjectTouchPoints(&point, 1);
  };
  injectors.resetTouch = [] { ResetTouchInjection(); };
  return injectors;
}

RemoteCtrlClient::RemoteCtrlClient(int frameMode, TransformMode mode, Injectors injectors)
    : m_frameMode(frameMode),
      m_injectors(std::move(injectors)),
      m_logger(marl::base::log::LogManager::GetCommonLogger("marl.touch_control.RemoteCtrlClient")),
      m_parser(frameMode),
      m_mapping(mode) {
  m_logger->Info("Create RemoteInput start");
  if (!m_injectors.key) m_remoteInput = corvane::remoteinput::RemoteInput::Create();
  m_logger->Info("Create RemoteInput end {}", m_remoteInput != nullptr || static_cast<bool>(m_injectors.key));
}

RemoteCtrlClient::~RemoteCtrlClient() {
  // Must come first: it joins the thread that uses m_remoteInput and sends the last key releases
  // through it.
  StopCaptureThread();
  corvane::remoteinput::RemoteInput::Destroy(m_remoteInput);
}

void RemoteCtrlClient::Key(uint32_t keysym, bool down) {
  if (m_injectors.key)
    m_injectors.key(keysym, keysym, down);
  else if (m_remoteInput)
    m_remoteInput->InjectKeyEvent(keysym, keysym, down);
}

// Only stores the size; touches keep the old mapping until the next successful UpdateScreenInfo.
void RemoteCtrlClient::updateCodeInfo(int width, int height) {
  m_logger->Info("updateCodeInfo iWidth:{} iHeight:{}", width, height);
  std::lock_guard lock(m_mutex);
  m_mapping.SetCodeInfo(width, height);
}

void RemoteCtrlClient::SetKey(const std::string& hexKey) {
  std::lock_guard lock(m_mutex);
  m_parser.SetKey(hexKey);
}

void RemoteCtrlClient::SetOnProtocolError(std::function<void()> handler) {
  std::lock_guard lock(m_mutex);
  m_onProtocolError = std::move(handler);
}

void RemoteCtrlClient::UpdateScreenInfo(const marl::video::VideoScreenInfo& info) {
  std::lock_guard lock(m_mutex);
  TouchMapping next = m_mapping;
  if (!next.Update(info.appRectInMonitor)) {
    const auto& r = info.appRectInMonitor;
    m_logger->Warn("screen info ignored, empty appRectInMonitor[ left:{} top:{} right:{} bottom:{}]", r.left, r.top,
                   r.right, r.bottom);
    return;
  }
  m_mapping = next;
  const TouchRect& c = m_mapping.Code();
  if (m_mapping.CodeDefaulted())
    m_logger->Warn("code info is no set using default.stCodeInfo: x{} y{} w{} h{} ", c.x, c.y, c.w, c.h);
  else
    m_logger->Info("stCodeInfo:x{} y{} w{} h{} ", c.x, c.y, c.w, c.h);
  const TouchRect& s = m_mapping.Src();
  m_logger->Info("stSrcInfo: x{} y{} w{} h{} ", s.x, s.y, s.w, s.h);
  const TouchRect& d = m_mapping.Dst();
  switch (m_mapping.ScaleType()) {
    case SCALE_TYPE_NO_CHANGED:
      m_logger->Info("m_eScaleType == SCALE_TYPE_NO_CHANGED stDstInfo: x{} y{} w{} h{} ", d.x, d.y, d.w, d.h);
      return;
    case SCALE_TYPE_FULL_WIDTH:
      m_logger->Info("fSrcScale - fCodeScale: {} ", m_mapping.SrcMinusCodeScale());
      m_logger->Info("m_eScaleType == SCALE_TYPE_FULL_WIDTH stDstInfo: x{} y{} w{} h{} ", d.x, d.y, d.w, d.h);
      return;
    case SCALE_TYPE_FULL_HEIGHT:
      m_logger->Info("fSrcScale - fCodeScale: {} ", m_mapping.SrcMinusCodeScale());
      m_logger->Info("m_eScaleType == SCALE_TYPE_FULL_HEIGHT stDstInfo: x{} y{} w{} h{} ", d.x, d.y, d.w, d.h);
      return;
    default:
      // Stretching logs nothing more; equal aspect ratios log the comparison.
      if (m_mapping.Compared()) {
        m_logger->Info("fSrcScale - fCodeScale: {} ", m_mapping.SrcMinusCodeScale());
        m_logger->Info("m_eScaleType == SCALE_TYPE_FULL_WIDTH_HEIGHT stDstInfo: x{} y{} w{} h{} ", d.x, d.y, d.w, d.h);
      }
      return;
  }
}

void RemoteCtrlClient::PushData(const void* data, std::size_t size) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_parser.Append(data, size)) {
      // Nothing sane waits behind 64 KiB of unread input: start afresh.
      m_logger->Warn("receive buffer full ({} bytes), {} bytes dropped", m_parser.Buffered(), size);
      m_parser.Clear();
      // The cut to kMaxBuffered makes this second Append fit the emptied buffer.
      m_parser.Append(data, std::min(size, TouchFrameParser::kMaxBuffered));
    }
  }
  m_wake.notify_one();
}

// Start and stop use m_thread without a lock, so they must not be called concurrently.
bool RemoteCtrlClient::StartCaptureThread() {
  if (m_thread) return false;
  // Set before the thread exists, because CaptureLoop returns at once when it finds m_run false.
  m_run = true;
  m_thread = std::make_unique<std::thread>([this] { CaptureLoop(); });
  return true;
}

// Resets touch even when no thread was started. Must not run on the capture thread, which includes
// the protocol error handler, as the thread would then join itself.
bool RemoteCtrlClient::StopCaptureThread() {
  m_logger->Info("stop capture thread:{}", m_threadId.load());
  m_run = false;
  // A notification sent just before the wait begins is missed, but that wait ends after 10 ms
  // anyway.
  m_wake.notify_all();
  if (m_thread) {
    if (m_thread->joinable()) m_thread->join();
    m_thread.reset();
  }
  m_logger->Info("stop capture thread:{} finish.", m_threadId.load());
  m_run = false;
  ReleaseKeys();
  if (m_injectors.resetTouch) m_injectors.resetTouch();
  return true;
}

// A key that was reported down several times is in the set once and gets one release.
void RemoteCtrlClient::ReleaseKeys() {
  std::set<uint32_t> keys;
  {
    std::lock_guard lock(m_mutex);
    keys.swap(m_pressedKeys);
  }
  for (uint32_t keysym : keys) Key(keysym, false);
}

// The caller must hold m_mutex. An empty result can mean no input, a handled key or a dropped
// message; protocolError marks the one case that needs a reaction.
std::optional<TouchEvent> RemoteCtrlClient::ReadEvent(bool& protocolError) {
  {
    const TouchFrameParser::Item item = m_parser.Next();
    switch (item.kind) {
      case TouchFrameParser::Kind::kTouch: {
        auto mapped = m_mapping.Map(item.touch.x, item.touch.y);
        if (!mapped) return std::nullopt;  // off the frame or in a black edge: dropped
        TouchEvent e = item.touch;
        e.x = mapped->first;
        e.y = mapped->second;
        return e;
      }
      case TouchFrameParser::Kind::kKey: {
        const uint32_t keysym = ConvertLinuxCoreKeyToX11Key(item.key.key_sym);
        if (keysym == 0) {
          m_logger->Warn("key without conversion dropped");
          return std::nullopt;
        }
        const bool down = item.key.down != 0;
        // A key is remembered only if there was something to send it to, so ReleaseKeys lifts just
        // those.
        if (m_injectors.key || m_remoteInput) {
          Key(keysym, down);
          if (down)
            m_pressedKeys.insert(keysym);
          else
            m_pressedKeys.erase(keysym);
        }
        return std::nullopt;
      }
      case TouchFrameParser::Kind::kOverflow:
        m_logger->Warn("touch message length above {} refused, buffer of {} bytes cleared",
                       TouchFrameParser::kMaxPayload, m_parser.Buffered());
        // Next left the bad header in place, so without this each pass would report it again.
        m_parser.Clear();
        protocolError = true;
        return std::nullopt;
      case TouchFrameParser::Kind::kSkipped:
      case TouchFrameParser::Kind::kNone:
        break;
    }
  }
  return std::nullopt;
}

void RemoteCtrlClient::CaptureLoop() {
  m_threadId = CurrentThreadId();
  if (!m_run) {
    m_logger->Info("exit capture thread. {}", false);
    m_threadId = 0;
    return;
  }
  OnRemoteInputThreadStarted();
  // Local to this run, so it needs no lock and a restarted capture begins with no remembered tap.
  TapSteadier steadier;
  while (m_run) {
    std::optional<TouchEvent> event;
    bool protocolError = false;
    std::function<void()> onError;
    {
      std::unique_lock lock(m_mutex);
      event = ReadEvent(protocolError);
      // Copied under the lock and called after it, so the handler may use client methods that take
      // m_mutex.
      if (protocolError) onError = m_onProtocolError;
      if (!event && !protocolError && m_run) {
        // One message per pass, as a sleep of 10 ms would give, but new
        // input is taken at once.
        m_wake.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
    }
    if (onError) onError();
    if (!event) continue;
    const uint64_t now = marl::base::algorithm::GetTickCount();
    steadier.Apply(*event, now);
    const uint64_t sent = marl::base::algorithm::GetTickCount();
    if (m_injectors.touch) m_injectors.touch(*event);
    // Stores the adjusted point, so the next event is compared with what was really injected.
    steadier.Record(*event, sent);
  }
  m_logger->Info("capture has stop, break");
  m_logger->Info("capture finish.");
  m_threadId = 0;
}

}  // namespace marl::touch_control
