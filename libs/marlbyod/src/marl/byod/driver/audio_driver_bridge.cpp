/*
 * Carries room audio between a local socket service and the application: received samples go to a
 * playback callback, capture requests are answered with samples pulled from the audio module, and
 * mute and volume changes travel both ways. A reader thread connects, reads, parses and
 * dispatches; a one-thread executor builds the capture answers; callers' threads send the
 * controls. One AduioDeviceProxy at a time sits behind g_bridge, and entry functions hold a shared
 * reference while they use it. AudioDriverInit has to come first, because a callback set without a
 * bridge is dropped.
 */
#include "marl/byod/driver/audio_driver_bridge.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/sockets/local_socket.h"
#include "marl/audio/audio.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/clock.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/byod/driver/driver_install.h"

namespace marl::byod {

namespace {

// A message starts with 16 bytes, little-endian: the time in milliseconds (8), the kind (4) and
// the length (4), which counts the header too.
constexpr std::size_t kHeader = 16;
// The cache's normal size; ResetCache and a fully consumed cache bring a grown one back to it.
constexpr std::size_t kCacheBytes = 2u << 20;
constexpr std::size_t kMaxMessage = 1u << 20;
// One second at the 32000 Hz asked of the audio module. The largest answer is thus 16 + 32000 * 4
// = 128016 bytes.
constexpr std::uint32_t kMaxCaptureFrames = 32000;
constexpr std::size_t kPoolCapacity = 204800;
// The playback callback gets fixed blocks of 640 bytes, which is 320 samples of 16 bits.
constexpr std::size_t kFrameBytes = 640;
// The samples one pull is reckoned to bring, 10 ms at 32000 Hz; also the size of the buffer for
// leftovers.
constexpr std::size_t kPullSamples = 320;

// Looked up once: the receive path asks for its logger on every message.
const std::shared_ptr<base::log::Logger>& Log() {
  static const auto logger = base::log::LogManager::GetCommonLogger("marl.audio_driver");
  return logger;
}
const std::shared_ptr<base::log::Logger>& CaptureLog() {
  static const auto logger = base::log::LogManager::GetCommonLogger("marl.driver");
  return logger;
}

// The monotonic clock does not jump when the wall clock is set. Message times are compared with
// it, so the peer has to stamp its messages from the same clock.
std::uint64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut, not rounded: 5 s and 7,900,000 ns give 5007.
  return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1'000'000;
}

// Writes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Each byte is widened to unsigned before the shift; as a plain int, a high byte of 0x80 or more
// shifted by 24 would run into the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t{Get32(p)} | std::uint64_t{Get32(p + 4)} << 32; }

// The length passed in must already include the 16 header bytes, as the 20 of a control message
// with one 4-byte value does.
void WriteHeader(std::uint8_t* p, std::uint32_t kind, std::uint32_t length) {
  Put64(p, NowMs());
  Put32(p + 8, kind);
  Put32(p + 12, length);
}

// A dump file of the application's dump folder, owner-only, never through a
// link: a fixed name in /tmp or the working folder could be another user's
// planted link.
int OpenDump(const char* name) {
  // A failure to create the folder needs no handling of its own: open then fails too, and the
  // negative result counts as no dump. O_TRUNC makes each new dump start empty.
  const auto folder = marl::base::filesystem::GetAppWorkPath().GetUtf8String() + "/dump";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

std::string RoomAudioSocketPath() {
  auto folder = beamora::sockets::RuntimeFolder("beamora");
  return folder ? *folder + "/room-audio.sock" : std::string();
}

// Callbacks run with the mutex of their group held: mutexCallback for playback, mutexStream for
// the stream, mutexTelCb for the tel callback, mutexVolume for both volumes and the speaker mute.
// These mutexes are not recursive, so a callback must not set or clear one of its own group.
class AduioDeviceProxy {
 public:
  // An explicit socketPath wins; the runtime folder's path is used only when none was given.
  explicit AduioDeviceProxy(BridgeOptions options) : m_options(std::move(options)) {
    if (m_options.socketPath.empty()) m_options.socketPath = RoomAudioSocketPath();
  }
  // After AudioDriverQuit this is a second doQuit, which finds no thread to join, no queue to stop
  // and no dump to close.
  ~AduioDeviceProxy() { doQuit(); }

  void Init();
  void doQuit();

  // A null user silences the callbacks, since every place that calls one tests this pointer first.
  void SetUserData(void* user) { userdata.store(user); }
  template <typename F>
  void SetCallback(std::mutex& mutex, F& target, const F& callback) {
    // The caller passes the mutex its callback runs under, so this waits for a call in progress.
    // Once it returns, the old callback is not running and will not be called again.
    std::lock_guard lock(mutex);
    target = callback;
  }

  void SendMicMute(bool mute);
  void SendSpkMuteCheckVolume(bool check);
  void SendSpkMute() { SendSpkMuteCheckVolume(true); }
  // Muting hides the volume without losing it: 60 reads as 0 while muted and as 60 again
  // afterwards.
  int GetDisPlaySpkVolume() const { return mSpkMute ? 0 : mSpkVolume.load(); }
  void SendSpkVol(int v);
  bool GetSendAudioDataOp() const { return mAudioDataOp || mShareAudioDataOp; }
  void SendStartAudioOp(bool on);
  void SendStartShareAudioOp(bool on);
  void DebugCapOp(bool on);
  void DebugPlayBackOp(bool on);
  void ResetCache();
  // The service answers now: a retry wait under way, or the next one, ends at once.
  void WakeRetry();

  std::mutex mutexTelCb, mutexCallback, mutexStream, mutexVolume;
  TelCallback mTelcb;
  PlaybackCallback mPlayBackcb;
  StreamCallback mStreamcb;
  VolumeCallback mMicVolumeCb, mSpkVolumeCb;
  MuteCallback mSpkMuteCb;
  std::atomic<void*> userdata{nullptr};
  std::atomic<int> mPlayBackActive{0}, mCaptureActive{0};
  std::atomic<bool> mMicMute{false}, mSpkMute{false};
  std::atomic<int> mMicVolume{0}, mSpkVolume{0};
  std::atomic<bool> mByodState{false};
  std::atomic<int> mAudioCurrentTalkId{0};
  std::atomic<bool> mbConnected{false};

  // The received bytes cached and processed, under the reader's lock; false
  // on a protocol error.
  bool Receive(const std::uint8_t* data, std::size_t count);

 private:
  void RemoteThreadFun();
  void RaisePriority();
  bool processDriverMsg();  // false: a protocol error
  void Dispatch(std::uint32_t kind, const std::uint8_t* payload, std::size_t size);
  void processPlaybackMsgWithData(const std::uint8_t* data, std::size_t size);
  void processCaptMsgWithFrameNumber(std::uint32_t n);
  void sendCotrolVolume2MAC(std::uint32_t kind, std::int32_t value);
  void WriteLocked(const std::uint8_t* data, std::size_t size);
  void WaitRetry(int ms);

  BridgeOptions m_options;
  std::vector<std::uint8_t> dataPool;
  std::vector<std::uint8_t> m_cache;
  // The unread bytes lie between m_read and m_write, with m_read <= m_write <= m_cache.size(), all
  // under mutexReadData.
  std::size_t m_read = 0, m_write = 0;
  std::mutex mutexReadData;
  std::vector<std::uint8_t> msgBuffer;
  // Samples pulled but not yet asked for. Only the first cp_buffer_readable_number entries count;
  // the rest is free room.
  std::vector<float> cp_buffer;
  std::size_t cp_buffer_readable_number = 0;
  std::recursive_mutex mutexCapdata;
  // Carries the tail of fewer than 640 bytes over to the next playback message, under
  // mutexCallback.
  std::vector<std::uint8_t> pb_data;
  std::mutex mutexSendData;
  // Set and closed by the reader thread under mutexSendData, which senders also hold, so the
  // descriptor cannot change during a write.
  int mclientSocket = -1;
  std::atomic<bool> mAudioDataOp{true}, mShareAudioDataOp{true};
  std::atomic<bool> mbUserQuit{false};
  std::mutex m_waitMutex;
  std::condition_variable m_wait;
  bool m_serviceUp = false;  // under m_waitMutex: WakeRetry since the last connect attempt began
  std::thread mspRemoteThread;
  // A single worker keeps the answers in the order of the requests and leaves the reader free to
  // read while audio is pulled.
  std::shared_ptr<base::threading::ThreadPoolExecutor> capreq_queue;
  std::shared_ptr<marl::audio::Audio> mAudio;
  std::mutex m_dumpMutex;
  int mpCapDataFile = -1, mpPlayBackDataFile = -1;
  // These figures serve the log only. They are touched below Receive alone, so mutexReadData
  // covers them.
  std::uint64_t m_playbackCalls = 0, m_captureCalls = 0, m_messages = 0;
  std::uint64_t m_lastPlayback = 0, m_gapSum = 0, m_gapAverage = 0;
};

void AduioDeviceProxy::Init() {
  Log()->Info("BToE Init!\n");
  // May be empty when there is no audio module; capture requests are then still answered, but
  // nothing is pulled for them.
  mAudio = base::module::ModuleManager::GetInstance()->TryGet<marl::audio::Audio>().lock();
  dataPool.assign(kPoolCapacity, 0);
  m_cache.assign(kCacheBytes, 0);
  capreq_queue = std::make_shared<base::threading::ThreadPoolExecutor>("com.capreq.concurrent", 1);
  mbUserQuit = false;
  // The thread starts last because it uses the buffers and the queue at once. The test matters
  // too: assigning to a std::thread that is still joinable ends the program.
  if (!mspRemoteThread.joinable()) mspRemoteThread = std::thread([this] { RemoteThreadFun(); });
}

// Joins the reader thread, so it must not be called from a callback, which may be running on that
// very thread.
void AduioDeviceProxy::doQuit() {
  Log()->Info("BToE quit! begin\n");
  mbUserQuit = true;
  {
    // Notifying under the mutex closes the gap between the waiter's test of mbUserQuit and its
    // going to sleep, in which a wake-up would be lost.
    std::lock_guard lock(m_waitMutex);
    m_wait.notify_all();
  }
  {
    // Only shut down here; the reader closes the descriptor itself, so its number cannot be reused
    // while recv is still working on it.
    std::lock_guard lock(mutexSendData);
    if (mclientSocket >= 0) ::shutdown(mclientSocket, SHUT_RDWR);  // ends the reader's pending read
  }
  if (mspRemoteThread.joinable()) mspRemoteThread.join();
  // The queue goes only after the reader has been joined, because Dispatch posts to it.
  if (capreq_queue) {
    capreq_queue->Stop();
    capreq_queue.reset();
  }
  ResetCache();
  DebugCapOp(false);
  DebugPlayBackOp(false);
  Log()->Info("BToE quit! end\n");
}

void AduioDeviceProxy::ResetCache() {
  // Drops any half-received message, since the next connection starts at a message boundary.
  std::lock_guard lock(mutexReadData);
  m_read = m_write = 0;
  if (m_cache.size() > kCacheBytes) m_cache.assign(kCacheBytes, 0);
}

void AduioDeviceProxy::WaitRetry(int ms) {
  using base::threading::Clock;
  const auto deadline = Clock::Now() + std::chrono::milliseconds(ms);
  base::threading::detail::ClockWake wake(deadline, [this] { m_wait.notify_all(); });
  std::unique_lock lock(m_waitMutex);
  // The loop tests its conditions anew after each wake-up, so a spurious one does not shorten the
  // wait. A WakeRetry that came before the wait left m_serviceUp set, and the loop is then not
  // entered at all.
  while (!mbUserQuit && !m_serviceUp && Clock::Now() < deadline) {
    m_wait.wait_until(lock, base::threading::detail::RealWaitUntil(deadline, std::chrono::nanoseconds(0)));
  }
}

void AduioDeviceProxy::WakeRetry() {
  std::lock_guard lock(m_waitMutex);
  m_serviceUp = true;
  m_wait.notify_all();
}

void AduioDeviceProxy::RaisePriority() {
  sched_param param{};
  // Where the lowest SCHED_FIFO priority is 1, as on Linux, this asks for 11. The system may
  // refuse it to an ordinary process, and the thread then works on at normal priority.
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
    Log()->Info("real-time priority not available, running at normal priority");
  }
}

// The outer loop runs once per connection attempt, the inner one once per read. A lost connection,
// a read error or a protocol error leaves the inner loop and leads to a new attempt until doQuit
// sets mbUserQuit.
void AduioDeviceProxy::RemoteThreadFun() {
  Log()->Info("RemoteThreadFun start");
  RaisePriority();
  // Failed connects wait twice as long each time, up to maxRetryMs; the
  // first failure of a run of them is logged, the connect that ends it too.
  // The service runs only once BYOD has started it (which then wakes this
  // wait): a fixed 2 s retry, logged each time, wrote a line every 2 s for
  // the whole of a run that never entered BYOD.
  int delay = m_options.retryMs;
  bool failing = false;
  auto backOff = [&] {
    WaitRetry(delay);
    // With a retryMs of 500 and a maxRetryMs of 4000, for example, the waits are 500, 1000, 2000,
    // 4000 and then 4000 each time. The inner max keeps the limit from falling below the first
    // wait.
    delay = std::min(delay * 2, std::max(m_options.retryMs, m_options.maxRetryMs));
  };
  while (!mbUserQuit) {
    if (!failing) Log()->Info("socket transport");
    {
      // A wake-up from here on comes from a service that answered after
      // this attempt began: the wait after a failed attempt ends at once.
      std::lock_guard lock(m_waitMutex);
      m_serviceUp = false;
    }
    const int fd = beamora::sockets::ConnectLocal(m_options.socketPath);
    if (fd < 0) {
      if (!failing) {
        Log()->Info("Failed to create socket {}: room audio service not reachable at {} ({}); retrying, at most every {} ms",
                    errno, m_options.socketPath, std::strerror(errno), m_options.maxRetryMs);
      }
      failing = true;
      backOff();
      continue;
    }
    // A socket of this user's runtime folder with its peer's uid checked, not
    // a loopback TCP port that any local user's process could serve.
    uid_t peer = 0;
    if (!beamora::sockets::PeerIsThisUser(fd, &peer)) {
      if (!failing) Log()->Warn("room audio peer of another user refused");
      failing = true;
      ::close(fd);
      backOff();
      continue;
    }
    Log()->Info("room audio service connected at {}", m_options.socketPath);
    failing = false;
    delay = m_options.retryMs;
    {
      // The socket and the flag change together, so a sender sees either both or neither.
      std::lock_guard lock(mutexSendData);
      mclientSocket = fd;
      mbConnected = true;
    }
    // The current data switch announced; the flags stay as the start and
    // stop calls left them (SendStartAudioOp would set the audio flag from
    // both, so a reconnect undid a stop of the talk's audio).
    Log()->Info("SendStartAudioOp {} ShareAudioDataOp {}!\n", GetSendAudioDataOp(), mShareAudioDataOp.load());
    // Has to follow the block above: WriteLocked drops a message while mbConnected is false.
    sendCotrolVolume2MAC(kBToEAudioDataSwitch, GetSendAudioDataOp() ? 1 : 0);
    auto last = NowMs();
    while (!mbUserQuit) {
      const ssize_t n = ::recv(fd, dataPool.data(), dataPool.size(), 0);
      // An interrupted or empty read is not the end of the connection, so the loop just reads
      // again.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n == 0) {
        Log()->Info(" disconnect to driver ");
        break;
      }
      if (n < 0) {
        Log()->Warn("disconnect to driver read error: {} errno {}", std::strerror(errno), errno);
        break;
      }
      const auto now = NowMs();
      // Only reads 22 ms or more apart are logged, which keeps a steady stream out of the log.
      if (now - last >= 22) {
        Log()->Info("processDriverMsg read cycle  {} bytes dataLen {} last timedis {} \n", n, m_write - m_read, now - last);
      }
      last = now;
      if (!Receive(dataPool.data(), static_cast<std::size_t>(n))) break;
    }
    {
      // Closing under the send lock keeps a sender from writing to a descriptor that is closed or
      // already reused for something else.
      std::lock_guard lock(mutexSendData);
      mbConnected = false;
      ::close(mclientSocket);
      mclientSocket = -1;
    }
    ResetCache();
    // Waits after a lost connection too, so that a peer which accepts and drops at once is not
    // called in a tight loop. The delay is back at retryMs here.
    if (!mbUserQuit) WaitRetry(delay);
  }
  Log()->Info("RemoteThreadFun end");
}

// The lock is held through parsing and dispatch, so callbacks run under it; one that called
// AudioDriverReceive would lock against itself.
bool AduioDeviceProxy::Receive(const std::uint8_t* data, std::size_t count) {
  std::lock_guard lock(mutexReadData);
  // With 2,000,000 bytes written, 1,990,000 of them read, and 200,000 new ones, the end would pass
  // 2,097,152. Moving the 10,000 unread bytes to the front makes 210,000 in all, which fits
  // without growing.
  if (m_write + count > m_cache.size()) {
    // The unread tail goes to the front first; the cache grows only for
    // what still does not fit (at most one message more than 2 MiB). Grown
    // in place instead, a peer whose reads always end inside a message
    // would never let the positions return to 0, and the cache would grow
    // without end.
    std::memmove(m_cache.data(), m_cache.data() + m_read, m_write - m_read);
    m_write -= m_read;
    m_read = 0;
    if (m_write + count > m_cache.size()) {
      Log()->Warn("recv Cache full");
      m_cache.resize(m_write + count);
    }
  }
  std::memcpy(m_cache.data() + m_write, data, count);
  m_write += count;
  const auto begin = NowMs();
  const bool ok = processDriverMsg();
  if (const auto spent = NowMs() - begin; spent >= 2) Log()->Info("processDriverMsg ProcessXXX {}", spent);
  return ok;
}

// Consumes whole messages and leaves a partial one for the next Receive. True therefore also means
// that more bytes are needed; false tells the caller to give up the connection.
bool AduioDeviceProxy::processDriverMsg() {
  while (m_write - m_read >= kHeader) {
    // Points into the cache and holds while Dispatch runs, because only Receive and ResetCache
    // resize the cache and both need the lock held here.
    const std::uint8_t* msg = m_cache.data() + m_read;
    const std::uint32_t length = Get32(msg + 12);
    const std::uint32_t kind = Get32(msg + 8);
    // A length below the header never moves the read position on (the loop
    // spun), and a length or capture count as large as the peer says grew
    // the cache or the answer without bound: the connection is closed.
    if (length < kHeader || length > kMaxMessage) {
      Log()->Warn("room audio protocol error: message length {}, connection closed", length);
      return false;
    }
    if (length > m_write - m_read) {
      Log()->Warn("{}, msg size:{} > len:{} \n", "-[AduioDeviceProxy processDriverMsg]", length, m_write - m_read);
      return true;
    }
    // The length test comes first: only a message of at least 20 bytes has a frame count to read.
    if (kind == kBToECaptureNotification && (length < kHeader + 4 || Get32(msg + kHeader) > kMaxCaptureFrames)) {
      Log()->Warn("room audio protocol error: capture request of {} frames, connection closed",
                  length < kHeader + 4 ? 0u : Get32(msg + kHeader));
      return false;
    }
    const std::uint64_t sent = Get64(msg);
    const std::uint64_t now = NowMs();
    // Signed on purpose: a stamp of 1005 read at 1000 gives -5 and counts as on time, where an
    // unsigned difference would be enormous.
    const std::int64_t late = static_cast<std::int64_t>(now - sent);
    // Every late message, and every 300th of those on time.
    const bool onTime = late < 2;
    if (!onTime || m_messages % 300 == 0) {
      Log()->Debug("processDriverMsg sendtime  {} timedis  {} msg->msg_id  {} dataLen {} iCount {} \n", sent, late, kind,
                   m_write - m_read, m_messages);
    }
    if (onTime) ++m_messages;
    Dispatch(kind, msg + kHeader, length - kHeader);
    // Advances only after Dispatch, whose payload lies in the bytes being given up. The whole
    // length is skipped, so payload bytes a kind does not use do no harm to the next message.
    m_read += length;
  }
  // With nothing unread both positions return to 0, so the moving of bytes in Receive is seldom
  // needed.
  if (m_read == m_write) {
    m_read = m_write = 0;
    if (m_cache.size() > kCacheBytes) m_cache.assign(kCacheBytes, 0);
  }
  return true;
}

void AduioDeviceProxy::Dispatch(std::uint32_t kind, const std::uint8_t* payload, std::size_t size) {
  // The control kinds carry one signed 32-bit value. A payload shorter than 4 bytes reads as 0,
  // which a mute message takes as unmuted.
  const std::int32_t value = size >= 4 ? static_cast<std::int32_t>(Get32(payload)) : 0;
  switch (kind) {
    case kBToEPlaybackNotification:
      if (m_playbackCalls % 1000 == 0) Log()->Info("kBToEPlaybackNotification , nFrames:{}, time:{}.\n", size / 2, NowMs());
      processPlaybackMsgWithData(payload, size);
      break;
    case kBToECaptureNotification: {
      const std::uint32_t n = static_cast<std::uint32_t>(value);
      if (m_captureCalls++ % 1000 == 0) Log()->Info("kBToECaptureNotification required nFrames:{}, time:{}.\n", n, NowMs());
      if (capreq_queue) capreq_queue->Post([this, n] { processCaptMsgWithFrameNumber(n); }, "byod.capreq");
      break;
    }
    case kBToEStartCallNotification:
    case kBToEEndCallNotification: {
      const bool start = kind == kBToEStartCallNotification;
      Log()->Info(start ? "kBToEStartCallNotification begin" : "kBToEEndCallNotification begin");
      {
        std::lock_guard lock(mutexStream);
        void* user = userdata.load();
        if (mStreamcb && user) {
          // Streams 0 and 1 are told one after the other, each with 1 for a start and 0 for an
          // end.
          mStreamcb(0, start ? 1 : 0, user);
          mStreamcb(1, start ? 1 : 0, user);
        }
        // Emptied at an end of call also without a stream callback, so that
        // no answer of a later call repeats this call's samples.
        std::lock_guard capture(mutexCapdata);
        // mutexCapdata is taken while mutexStream is held; any code needing both must keep this
        // order.
        msgBuffer.clear();
      }
      // Set after the callbacks, so a stream callback that asks for the active state still gets
      // the former one.
      mPlayBackActive = start ? 1 : 0;
      mCaptureActive = start ? 1 : 0;
      Log()->Info(start ? "kBToEStartCallNotification end" : "kBToEEndCallNotification end");
      break;
    }
    case kBToEMac2DevMuteSPK: {
      Log()->Info("kBToEMac2DevMuteSPK {}  begin", value);
      // Stored before the callbacks, so the volume reported after a mute is already 0. Nothing is
      // sent back to the peer, which keeps a change from echoing between the two sides.
      mSpkMute = value != 0;
      std::lock_guard lock(mutexVolume);
      void* user = userdata.load();
      if (mSpkMuteCb && user) mSpkMuteCb(mSpkMute.load(), user);
      if (mSpkVolumeCb && user) mSpkVolumeCb(GetDisPlaySpkVolume(), user);
      Log()->Info("kBToEMac2DevMuteSPK {}  end", value);
      break;
    }
    case kBToEMac2DevMuteMic: {
      Log()->Info("kBToEMac2DevMuteMic {}  begin", value);
      mMicMute = value != 0;
      std::lock_guard lock(mutexTelCb);
      void* user = userdata.load();
      // 3 is the code that reports the microphone mute; AudioDriverGetMute expects the same one.
      if (mTelcb && user) mTelcb(3, mMicMute ? 1 : 0, user);
      Log()->Info("kBToEMac2DevMuteMic {}  end", value);
      break;
    }
    case kBToEMac2DevSPKVolume: {
      Log()->Info("kBToEMac2DevSPKVolume {} begin ", value);
      // A volume that arrives while muted is stored but reported as 0 until the mute ends.
      mSpkVolume = value;
      std::lock_guard lock(mutexVolume);
      void* user = userdata.load();
      if (mSpkVolumeCb && user) mSpkVolumeCb(GetDisPlaySpkVolume(), user);
      Log()->Info("kBToEMac2DevSPKVolume {} end ", value);
      break;
    }
    case kBToEMac2DevMIcVolume: {
      Log()->Info("kBToEMac2DevMIcVolume {} begin ", value);
      mMicVolume = value;
      std::lock_guard lock(mutexVolume);
      void* user = userdata.load();
      if (mMicVolumeCb && user) mMicVolumeCb(mMicVolume.load(), user);
      Log()->Info("kBToEMac2DevMIcVolume {} end ", value);
      break;
    }
    default:
      break;  // consumed without effect
  }
}

void AduioDeviceProxy::processPlaybackMsgWithData(const std::uint8_t* data, std::size_t size) {
  // Jitter, for the log only: the mean gap of the first 500 calls (gaps over
  // 49 ms left out of the sum) decides whether later gaps outside 19..21 ms
  // are worth a line.
  const auto now = NowMs();
  const std::uint64_t gap = m_lastPlayback == 0 ? 0 : now - m_lastPlayback;
  m_lastPlayback = now;
  if (m_playbackCalls < 500) {
    if (gap <= 49) m_gapSum += gap;
    // The sum is divided by 500 even when gaps were left out. A steady 20 ms gives 499 * 20 / 500
    // = 19, as the first gap is 0, and just passes the test below; with 50 of those gaps left out
    // the result is 17 and later gaps are not logged.
    if (m_playbackCalls == 499) m_gapAverage = m_gapSum / 500;
  } else if (m_gapAverage >= 19 && (gap < 19 || gap > 21)) {
    Log()->Info("processPlaybackMsgWithData shake time  {} timedis {} time {}  userdata {} \n", now, gap, m_gapAverage,
                userdata.load() != nullptr);
  }
  if (m_playbackCalls++ % 300 == 0) {
    Log()->Debug("processPlaybackMsgWithData {} sumCount {} time {}  userdata {} preavg \n", size, m_playbackCalls,
                 NowMs(), userdata.load() != nullptr);
  }
  if (size == 0) {
    Log()->Warn("processPlaybackMsgWithData Invalid size \n");
    return;
  }
  std::lock_guard lock(mutexCallback);
  void* user = userdata.load();
  // Without a callback or a user the new samples are dropped, while an earlier tail stays in
  // pb_data.
  if (!mPlayBackcb || !user) return;
  pb_data.insert(pb_data.end(), data, data + size);
  std::size_t at = 0;
  std::int16_t frame[kFrameBytes / 2];
  // With a tail of 100 bytes, a message of 1500 makes 1600: two blocks of 640 go out and 320 bytes
  // wait for the next message.
  while (pb_data.size() - at >= kFrameBytes) {
    // The copy gives the callback properly aligned 16-bit samples and lets the gain change them
    // without touching pb_data.
    std::memcpy(frame, pb_data.data() + at, kFrameBytes);
    at += kFrameBytes;
    if (!mByodState) {
      // Applied only while mByodState is off. A volume of 50 turns a sample of -1001 into -500;
      // volumes above 100 count as 100 and a mute gives silence.
      const float gain = std::clamp(GetDisPlaySpkVolume() / 100.0f, 0.0f, 1.0f);
      for (auto& sample : frame) {
        const long scaled = static_cast<long>(sample * gain);  // truncated toward zero
        sample = static_cast<std::int16_t>(std::clamp<long>(scaled, -32768, 32767));
      }
    }
    {
      // Written after the gain, so the file holds exactly what the callback receives.
      std::lock_guard dump(m_dumpMutex);
      if (mpPlayBackDataFile >= 0) {
        [[maybe_unused]] const ssize_t w = ::write(mpPlayBackDataFile, frame, kFrameBytes);
      }
    }
    mPlayBackcb(reinterpret_cast<const char*>(frame), static_cast<int>(kFrameBytes), user);
  }
  // The used blocks are removed once at the end, so the remaining bytes are moved a single time
  // per message.
  pb_data.erase(pb_data.begin(), pb_data.begin() + static_cast<std::ptrdiff_t>(at));
}

// Builds one answer of n float samples: leftovers of earlier pulls first, then fresh pulls, with
// the surplus kept in cp_buffer for the next request.
void AduioDeviceProxy::processCaptMsgWithFrameNumber(std::uint32_t n) {
  // Only the audio flag counts here; the share audio flag does not let a request through. An
  // ignored request gets no answer.
  if (!mAudioDataOp) {
    CaptureLog()->Info("ignore Capreq");
    return;
  }
  std::lock_guard lock(mutexCapdata);
  if (cp_buffer.empty()) {
    cp_buffer.assign(kPullSamples, 0.0f);
    cp_buffer_readable_number = 0;
  }
  const std::size_t bytes = kHeader + std::size_t{n} * 4;
  // resize zeroes only the bytes it adds. After the clear at a call's start or end all samples
  // begin at 0; otherwise those that no pull fills keep their former values.
  msgBuffer.resize(bytes);
  WriteHeader(msgBuffer.data(), kBToECaptureData, static_cast<std::uint32_t>(bytes));
  auto* payload = msgBuffer.data() + kHeader;
  const std::size_t m = std::min<std::size_t>(cp_buffer_readable_number, n);
  std::memcpy(payload, cp_buffer.data(), m * 4);
  // Moves the leftovers not used this time to the front, where the next request looks for them.
  std::copy(cp_buffer.begin() + static_cast<std::ptrdiff_t>(m),
            cp_buffer.begin() + static_cast<std::ptrdiff_t>(cp_buffer_readable_number), cp_buffer.begin());
  cp_buffer_readable_number -= m;
  std::size_t filled = m;
  // Rounded up: 480 samples wanted with 100 left over need (380 + 319) / 320 = 2 pulls. If each
  // brings 320, then 380 go into the answer and 260 stay; the next 480 then need one pull and
  // leave 100. When the leftovers suffice the count is 0.
  const std::size_t pulls = (n - m + kPullSamples - 1) / kPullSamples;
  for (std::size_t pull = 0; pull < pulls; ++pull) {
    // Tested again before each pull because a stop may come from another thread meanwhile; the
    // half-built answer is then not sent.
    if (!mAudioDataOp) {
      CaptureLog()->Info("Ignore get capData");
      return;
    }
    if (!mAudio) continue;
    try {
      const auto audio = mAudio->GetSpkDataByTalkId(mAudioCurrentTalkId.load(), 1, 32000);
      if (audio.channels != 1 || audio.sampleRate != 32000) {
        CaptureLog()->Warn("Invalid spk data, channel=[{}], sampleRate=[{}], audioData.size()=[{}]", audio.channels,
                           audio.sampleRate, audio.data.size());
        continue;
      }
      bool full = false;
      for (const std::int16_t s : audio.data) {
        // The factor is 1/32768, which maps 16-bit samples into -1.0 up to just under 1.0: 16384
        // becomes 0.5.
        const float f = static_cast<float>(s) * 3.0517578e-5f;
        if (filled < n) {
          std::memcpy(payload + filled * 4, &f, 4);
          ++filled;
        } else if (cp_buffer_readable_number < cp_buffer.size()) {
          cp_buffer[cp_buffer_readable_number++] = f;
        } else {
          // Beyond 320 leftovers the rest of this pull is dropped, with one warning instead of one
          // per sample.
          full = true;
          break;
        }
      }
      if (full) CaptureLog()->Warn("The current cp_buffer is full!");
    } catch (...) {
      // A failed pull costs only its own samples: the remaining pulls still run and the answer is
      // still sent.
      base::exception::detail::HandleExceptionInfo(std::current_exception(), "processCaptMsgWithFrameNumber raise",
                                                   "marl.driver");
    }
  }
  {
    std::lock_guard dump(m_dumpMutex);
    if (mpCapDataFile >= 0) {
      [[maybe_unused]] const ssize_t w = ::write(mpCapDataFile, payload, std::size_t{n} * 4);
    }
  }
  // mutexSendData is taken inside mutexCapdata, and WriteLocked expects it to be held.
  std::lock_guard send(mutexSendData);
  WriteLocked(msgBuffer.data(), msgBuffer.size());
}

// The caller holds mutexSendData for the whole message, so messages of different threads do not
// mix. Without a connection the message is dropped silently.
void AduioDeviceProxy::WriteLocked(const std::uint8_t* data, std::size_t size) {
  if (!mbConnected || mclientSocket < 0) return;
  std::size_t done = 0;
  while (done < size) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error result instead of a SIGPIPE, which would end the process by default.
    const ssize_t n = ::send(mclientSocket, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader sees the connection end
    done += static_cast<std::size_t>(n);
  }
}

void AduioDeviceProxy::sendCotrolVolume2MAC(std::uint32_t kind, std::int32_t value) {
  // 16 header bytes and one 4-byte value.
  std::uint8_t message[20];
  WriteHeader(message, kind, 20);
  Put32(message + 16, static_cast<std::uint32_t>(value));
  Log()->Info("sendCotrolVolume2MAC msgType {} changed to {} msgsize {} \n", kind, value, 20);
  {
    std::lock_guard lock(mutexSendData);
    WriteLocked(message, sizeof(message));
  }
  Log()->Info("sendCotrolVolume2MAC write end \n");
}

void AduioDeviceProxy::SendMicMute(bool mute) {
  mMicMute = mute;
  {
    std::lock_guard lock(mutexTelCb);
    void* user = userdata.load();
    if (mTelcb && user) mTelcb(3, mute ? 1 : 0, user);
  }
  Log()->Info("SendMicMute {}!\n", mute);
  sendCotrolVolume2MAC(kBToEDev2MacMuteMic, mute ? 1 : 0);
}

// Switches to the opposite of the current state, not to a given one. With check false the volume
// callback is left out, because SendSpkVol reports the new volume itself.
void AduioDeviceProxy::SendSpkMuteCheckVolume(bool check) {
  const bool muted = !mSpkMute.load();
  mSpkMute = muted;
  {
    std::lock_guard lock(mutexVolume);
    void* user = userdata.load();
    if (mSpkMuteCb && user) {
      mSpkMuteCb(muted, user);
      if (check && mSpkVolumeCb) mSpkVolumeCb(GetDisPlaySpkVolume(), user);
    }
  }
  Log()->Info("SendSpkMute {} checkvol {}!\n", muted, check);
  sendCotrolVolume2MAC(kBToEDev2MacMuteSPK, muted ? 1 : 0);
}

void AduioDeviceProxy::SendSpkVol(int v) {
  Log()->Info("SendSpkVol {} mSpkVolume {} mSpkMute {}!\n", v, mSpkVolume.load(), mSpkMute.load());
  // Keeps mute and volume in step: raising from a muted 0 to 30 unmutes first, and lowering from
  // 40 to 0 mutes. Going from 40 to 50 while muted leaves the mute on, so 0 is still reported.
  if (v > 0 && mSpkVolume == 0 && mSpkMute) {
    Log()->Info("compat spkMute to false");
    SendSpkMuteCheckVolume(false);
  } else if (v == 0 && mSpkVolume >= 1 && !mSpkMute) {
    Log()->Info("compat spkMute to true");
    SendSpkMuteCheckVolume(false);
  }
  // Stored only now because the tests above need the old volume.
  mSpkVolume = v;
  // Taken after SendSpkMuteCheckVolume, which locks the same mutex itself. It stays held through
  // the send, so mutexSendData comes second.
  std::lock_guard lock(mutexVolume);
  void* user = userdata.load();
  if (mSpkVolumeCb && user) mSpkVolumeCb(GetDisPlaySpkVolume(), user);
  std::uint8_t message[20];
  WriteHeader(message, kBToEDev2MacSPKVolume, 20);
  Put32(message + 16, static_cast<std::uint32_t>(v));
  Log()->Info("sendCotrolVolume2MAC msgType {} changed to {} msgsize {} \n", kBToEDev2MacSPKVolume, v, 20);
  std::lock_guard send(mutexSendData);
  WriteLocked(message, sizeof(message));
}

void AduioDeviceProxy::SendStartAudioOp(bool on) {
  Log()->Info("SendStartAudioOp {} ShareAudioDataOp {}!\n", on, mShareAudioDataOp.load());
  mAudioDataOp = on;  // a stop clears its flag: kind 14 then carries 0 and capture requests are ignored
  sendCotrolVolume2MAC(kBToEAudioDataSwitch, GetSendAudioDataOp() ? 1 : 0);
}

void AduioDeviceProxy::SendStartShareAudioOp(bool on) {
  Log()->Info("SendStartShareAudioOp {} AudioDataOp {}!\n", on, mAudioDataOp.load());
  mShareAudioDataOp = on;
  // The value sent is 0 only when both flags are off; with the talk's audio stopped and sharing on
  // it is 1.
  sendCotrolVolume2MAC(kBToEAudioDataSwitch, GetSendAudioDataOp() ? 1 : 0);
}

void AduioDeviceProxy::DebugCapOp(bool on) {
  std::lock_guard lock(m_dumpMutex);
  // A second switch-on leaves the open file and its contents alone. After a failed open the value
  // is still negative, so the next switch-on tries again.
  if (on && mpCapDataFile < 0) {
    Log()->Info("DebugCapOp {}!\n", on);
    mpCapDataFile = OpenDump("byodcapdata.pcm");
  } else if (!on && mpCapDataFile >= 0) {
    Log()->Info("DebugCapOp {}!\n", on);
    ::close(mpCapDataFile);
    mpCapDataFile = -1;
  }
}

void AduioDeviceProxy::DebugPlayBackOp(bool on) {
  std::lock_guard lock(m_dumpMutex);
  if (on && mpPlayBackDataFile < 0) {
    Log()->Info("DebugPlayBackOp {}!\n", on);
    mpPlayBackDataFile = OpenDump("byodplaybackdata.pcm");
  } else if (!on && mpPlayBackDataFile >= 0) {
    Log()->Info("DebugPlayBackOp {}!\n", on);
    ::close(mpPlayBackDataFile);
    mpPlayBackDataFile = -1;
  }
}

// The one bridge; entry functions take a reference under the lock.
namespace {
std::mutex g_bridgeMutex;
std::shared_ptr<AduioDeviceProxy> g_bridge;

std::shared_ptr<AduioDeviceProxy> Bridge() {
  std::lock_guard lock(g_bridgeMutex);
  return g_bridge;
}
}  // namespace

// The lock is held through Init, so two callers at once cannot make two bridges. When one exists
// the answer is true and the new options are not applied.
bool AudioDriverInitWith(const BridgeOptions& options) {
  if (options.checkInstalled && !had_install_hal()) return false;
  std::lock_guard lock(g_bridgeMutex);
  if (!g_bridge) {
    g_bridge = std::make_shared<AduioDeviceProxy>(options);
    g_bridge->Init();
  }
  return true;
}

// The configuration is not consulted; the bridge is made with default options.
bool AudioDriverInit(const AudioDeviceConfig&) { return AudioDriverInitWith(BridgeOptions{}); }

void AudioDriverQuit() {
  std::shared_ptr<AduioDeviceProxy> bridge;
  {
    std::lock_guard lock(g_bridgeMutex);
    // The bridge is taken out under the lock but stopped outside it. doQuit joins the reader,
    // whose callbacks may call entry functions that need g_bridgeMutex; holding it here would
    // block both for good.
    bridge.swap(g_bridge);
  }
  if (bridge) bridge->doQuit();
}

// Kept in the bridge, like the callbacks set below, so all of them have to be set again after a
// quit and a new init.
void AudioDriverSetUserData(void* user) {
  if (auto b = Bridge()) b->SetUserData(user);
}
void AudioDriverSetPlaybackCallback(const PlaybackCallback& c) {
  if (auto b = Bridge()) b->SetCallback(b->mutexCallback, b->mPlayBackcb, c);
}
void AudioDriverSetStreamCallback(const StreamCallback& c) {
  if (auto b = Bridge()) b->SetCallback(b->mutexStream, b->mStreamcb, c);
}
void AudioDriverSetTelCallback(const TelCallback& c) {
  if (auto b = Bridge()) b->SetCallback(b->mutexTelCb, b->mTelcb, c);
}
void AudioDriverSetSpkVolumeCallback(const VolumeCallback& c) {
  if (auto b = Bridge()) b->SetCallback(b->mutexVolume, b->mSpkVolumeCb, c);
}
void AudioDriverSetMicVolumeCallback(const VolumeCallback& c) {
  if (auto b = Bridge()) b->SetCallback(b->mutexVolume, b->mMicVolumeCb, c);
}
void AudioDriverSetSpkMuteCallback(const MuteCallback& c) {
  if (auto b = Bridge()) b->SetCallback(b->mutexVolume, b->mSpkMuteCb, c);
}
// Stores an empty function by way of the setter, so this too returns only after a playback
// callback in progress has ended.
void AudioDriverClearPlaybackCallback() { AudioDriverSetPlaybackCallback({}); }
void AudioDriverClearStreamCallback() { AudioDriverSetStreamCallback({}); }
void AudioDriverClearTelCallback() { AudioDriverSetTelCallback({}); }
void AudioDriverClearSpkVolumeCallback() { AudioDriverSetSpkVolumeCallback({}); }
void AudioDriverClearMicVolumeCallback() { AudioDriverSetMicVolumeCallback({}); }
void AudioDriverClearSpkMuteCallback() { AudioDriverSetSpkMuteCallback({}); }
void AudioDriverSendMicMute(bool mute) {
  if (auto b = Bridge()) b->SendMicMute(mute);
}
// Steps are summed wider than int: a caller's step is any int.
void AudioDriverSpkVolumeUp(int step) {
  if (auto b = Bridge()) {
    const long long sum = static_cast<long long>(b->mSpkVolume.load()) + step;
    // 95 and a step of 10 give 105, held at 100. The low limit is INT_MIN, since a negative step
    // may lead below 0.
    b->SendSpkVol(static_cast<int>(std::clamp<long long>(sum, INT_MIN, 100)));
  }
}
void AudioDriverSpkVolumeDown(int step) {
  if (auto b = Bridge()) {
    const long long difference = static_cast<long long>(b->mSpkVolume.load()) - step;
    // 5 less a step of 10 is held at 0; the high limit only matters for a negative step.
    b->SendSpkVol(static_cast<int>(std::clamp<long long>(difference, 0, INT_MAX)));
  }
}
void AudioDriverSendSpkMute() {
  if (auto b = Bridge()) b->SendSpkMute();
}
bool AudioDriverGetSpkMute() {
  auto b = Bridge();
  return b ? b->mSpkMute.load() : false;
}
int AudioDriverGetSpkVolume() {
  auto b = Bridge();
  // Without a bridge both volume getters answer 50, and the two active getters further down answer
  // 1.
  return b ? b->GetDisPlaySpkVolume() : 50;
}
int AudioDriverGetMicVolume() {
  auto b = Bridge();
  return b ? b->mMicVolume.load() : 50;
}
bool AudioDriverGetMute(int type) {
  auto b = Bridge();
  // Type 3, the microphone, is the only one known here; any other answers false.
  return b && type == 3 ? b->mMicMute.load() : false;
}
int AudioDriverGetPlaybackActive() {
  auto b = Bridge();
  return b ? b->mPlayBackActive.load() : 1;
}
int AudioDriverGetCaptureActive() {
  auto b = Bridge();
  return b ? b->mCaptureActive.load() : 1;
}
// Like the other switches below, the result tells only that a bridge exists, not that the message
// reached the peer; the flag is kept and announced at the next connect.
bool AudioDriverStartAudio() {
  auto b = Bridge();
  if (b) b->SendStartAudioOp(true);
  return b != nullptr;
}
bool AudioDriverStopAudio() {
  auto b = Bridge();
  if (b) b->SendStartAudioOp(false);
  return b != nullptr;
}
bool AudioDriverStartShareAudio() {
  auto b = Bridge();
  if (b) b->SendStartShareAudioOp(true);
  return b != nullptr;
}
bool AudioDriverStopShareAudio() {
  auto b = Bridge();
  if (b) b->SendStartShareAudioOp(false);
  return b != nullptr;
}
void AudioDriverSetByodState(bool byod) {
  if (auto b = Bridge()) b->mByodState = byod;
}
bool AudioDriverDebugPlayback(bool enable) {
  auto b = Bridge();
  if (b) b->DebugPlayBackOp(enable);
  return b != nullptr;
}
bool AudioDriverDebugCapture(bool enable) {
  auto b = Bridge();
  if (b) b->DebugCapOp(enable);
  return b != nullptr;
}
// Read anew at each pull, so a change in the middle of a request shows up in the rest of its
// samples.
void AudioDriverSetCurrentTalkId(int talkId) {
  if (auto b = Bridge()) b->mAudioCurrentTalkId = talkId;
}
void AudioDriverServiceUp() {
  if (auto b = Bridge()) b->WakeRetry();
}

bool AudioDriverConnected() {
  auto b = Bridge();
  return b && b->mbConnected.load();
}

// Feeds bytes into the same cache and parser as the socket reader. No connection is closed on this
// path, so after a protocol error the cache has to be reset here. False also stands for a missing
// bridge.
bool AudioDriverReceive(const std::uint8_t* data, std::size_t size) {
  auto b = Bridge();
  if (!b) return false;
  if (b->Receive(data, size)) return true;
  b->ResetCache();
  return false;
}

}  // namespace marl::byod
