/*
 * Joins the room's virtual camera and audio driver to the rest of the application. Start creates a
 * one-thread executor, and camera frames, the camera poll, installation steps and output device
 * changes run there as posted or awaited tasks; volume, mute and talk id calls go to the audio
 * bridge straight from the caller. In the other direction, bridge callbacks carry this object as
 * their user pointer and become its signals, with played sound passing through a second one-thread
 * executor. Start has to come before anything that posts work, and Stop hides the room device
 * before it takes the bridge callbacks away.
 */
#include "marl/byod/driver/driver_impl.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "beamora/os/room_audio_devices.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/component_module.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/thread_util.h"
#include "marl/base/profile/profile_response.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/task.h"
#include "marl/byod/driver/audio_driver_bridge.h"
#include "marl/byod/driver/device_control.h"
#include "marl/byod/driver/driver_install.h"
#include "marl/byod/driver/frame_convert.h"
#include "marl/byod/driver/virtual_camera.h"

namespace marl::byod {

namespace {

using base::threading::Fiber;

constexpr std::size_t kMaxWaitingFrames = 3;
// Ten rounds of 1000 ms bound an installation wait at about 10 s. The camera step leaves early
// once an answer is in, while the audio step sleeps through every round.
constexpr int kInstallRounds = 10;
constexpr std::chrono::milliseconds kInstallRound{1000};

// The cast fits only because InitDevices hands the bridge a DriverImpl pointer as user data;
// passing a pointer of another type there would break every callback.
DriverImpl* Self(void* user) { return static_cast<DriverImpl*>(user); }

}  // namespace

DriverImpl::DriverImpl() : m_logger(base::log::LogManager::GetCommonLogger("marl.byod.driver")) {
  // A profile entry that cannot be read counts as enabled.
  const auto enable = base::profile::GetBoolProfile("byod.soft.enable");
  m_bSoftEnable = enable.code == base::result::kSuccess ? enable.value : true;
  m_logger->Info(" byod soft enable {}", m_bSoftEnable);
}

DriverImpl::~DriverImpl() {
  // A module destroyed without Stop still leaves the bridge without callbacks.
  if (!m_tornDown) TearDown();
  // The timer's task holds only a weak pointer, so a tick already queued at this point finds no
  // object and does nothing.
  if (m_cameraTimer) m_cameraTimer->Stop();
}

// Returns a copy under the lock because CheckCameraInfo replaces the info on the driver thread.
// That thread reads the member without the lock, which works as long as it stays the only writer.
CameraInfo DriverImpl::GetCameraInfo() {
  std::lock_guard lock(m_infoMutex);
  return m_cameraInfo;
}

AudioDriverInfo DriverImpl::GetAudioDriverInfo() {
  std::lock_guard lock(m_infoMutex);
  return m_audioDriverInfo;
}

// The frame arrives with a reference in the video module. It is given back here when there is no
// executor or when the frame is pushed out of the queue, and by ProcessVideoFrame once the frame
// has been handled.
void DriverImpl::PutVideoFrame(const marl::video::VideoFrame& frame) {
  if (!m_executor) {
    if (m_video) m_video->ReleaseFrameReference(frame.frameId, marl::video::UserSource::Unknown);
    return;
  }
  // Every waiting frame holds a reference in the video module: a driver
  // thread that falls behind (a long installation step) would otherwise hold
  // the room's whole picture stream. The oldest waiting frame gives way.
  std::optional<marl::video::VideoFrame> dropped;
  {
    std::lock_guard lock(m_framesMutex);
    // With A, B and C waiting, a new D pushes out A and leaves B, C and D. The task posted for A
    // still runs and takes B, so the last of the four tasks can find the queue empty.
    if (m_frames.size() >= kMaxWaitingFrames) {
      dropped = std::move(m_frames.front());
      m_frames.pop_front();
    }
    m_frames.push_back(frame);
  }
  // Logging and the release happen after the queue lock is gone, so the driver thread can take its
  // next frame without waiting for them.
  if (dropped) {
    if (const auto noted = m_droppedFrames.Note(); noted.log) {
      m_logger->Warn("PutVideoFrame: the driver thread is behind, frame {} dropped ({} so far)", dropped->frameId,
                     noted.count);
    }
    if (m_video) m_video->ReleaseFrameReference(dropped->frameId, marl::video::UserSource::Unknown);
  }
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  // One task is posted per frame, but a task takes whatever is at the front and not the frame it
  // was posted for, which keeps the frames in order. The weak pointer keeps a queued task from
  // prolonging the driver's life.
  Fiber::Async(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<marl::video::VideoFrame> next;
        {
          std::lock_guard lock(self->m_framesMutex);
          if (self->m_frames.empty()) return;  // dropped for a newer one
          next = std::move(self->m_frames.front());
          self->m_frames.pop_front();
        }
        self->ProcessVideoFrame(*next);
      },
      m_executor, "byod.putvideoframe");
}

// Runs on the driver thread, which lets all frames share m_frameBuffer and read the camera format
// without the lock. The reference is released on the normal path and on an exception, which is
// then passed on.
void DriverImpl::ProcessVideoFrame(const marl::video::VideoFrame& frame) {
  try {
    const std::size_t size = ConvertForCamera(frame, m_cameraInfo.format, m_frameBuffer);
    // A size of 0 means there is no picture to push; the frame is skipped and its reference is
    // still released.
    if (size > 0) VirtualCamera::Instance().PushFrame(m_frameBuffer.data(), kCameraWidth, kCameraHeight);
  } catch (...) {
    if (m_video) m_video->ReleaseFrameReference(frame.frameId, marl::video::UserSource::Unknown);
    throw;
  }
  if (m_video) m_video->ReleaseFrameReference(frame.frameId, marl::video::UserSource::Unknown);
}

// Polled every 100 ms by the timer from Start. The signal goes out after the lock is released, so
// a handler can call GetCameraInfo without a deadlock.
void DriverImpl::CheckCameraInfo() {
  ValidateDriverThread();
  const CameraInfo info = VirtualCamera::Instance().GetCameraInfo();
  if (info.state == m_cameraInfo.state) return;
  {
    std::lock_guard lock(m_infoMutex);
    m_cameraInfo = info;
  }
  m_logger->Info("OnCameraInfoChanged  width {} height {} state {} format {}", info.width, info.height, info.state,
                 info.format);
  onCameraInfoChanged(m_cameraInfo);
}

// Compares with the id that Start recorded from the executor's single thread and throws on a
// mismatch, so callers can rely on being on that thread once this returns.
void DriverImpl::ValidateDriverThread() {
  if (base::platform::GetThreadId() == m_driverThreadId.load()) return;
  constexpr const char* kText = "Current thread is not driver thread, validate failure";
  m_logger->Warn(kText);
  throw base::exception::MarlException(kText, 900599);
}

bool DriverImpl::GetMute(int) { return AudioDriverGetMute(3); }

// Only type 1 has an effect, and it mutes the microphone; in IsAudioActive the same 1 asks about
// playback.
void DriverImpl::SetMute(int type, bool mute) {
  if (type == 1) AudioDriverSendMicMute(mute);
}

bool DriverImpl::IsAudioActive(int type) {
  if (type == 1) return AudioDriverGetPlaybackActive() >= 1;
  if (type == 2) return AudioDriverGetCaptureActive() >= 1;
  return false;
}

int DriverImpl::GetMicVol() {
  m_micVol = AudioDriverGetMicVolume();
  return m_micVol;
}

// The bridge's reading is limited to 0 to 100 before it is remembered, so 130 is stored and
// returned as 100.
int DriverImpl::GetSpkVol() {
  m_spkVol = std::clamp(AudioDriverGetSpkVolume(), 0, 100);
  return m_spkVol;
}

// The bridge takes steps, not a target, so the difference to the current volume is sent: from 30
// to 50 goes up by 20, from 80 to 50 goes down by 30, and an equal volume sends nothing.
void DriverImpl::SetSpkVol(int volume) {
  int current = AudioDriverGetSpkVolume();
  if (current != 0) current = std::clamp(current, 0, 100);
  m_spkVol = current;
  m_logger->Info("SetSpkVol vol:{} m_spkVol {}", volume, current);
  if (current > volume) {
    AudioDriverSpkVolumeDown(current - volume);
  } else if (current < volume) {
    // A speaker that is at 0 and muted is switched out of mute first, otherwise the raised volume
    // would stay silent.
    if (current == 0 && AudioDriverGetSpkMute()) AudioDriverSendSpkMute();
    AudioDriverSpkVolumeUp(volume - current);
  }
  m_spkVol = volume;
}

bool DriverImpl::GetSpkMute() { return AudioDriverGetSpkMute(); }

bool DriverImpl::IsSupportDriver() { return SoundServerAnswers(); }

// Where BYOD is not supported there is nothing to install, so the answer is true and nobody is
// asked to install. Otherwise both the audio and the camera side must have been initialised before
// the camera itself is asked.
bool DriverImpl::GetDriverInstalled() {
  if (!IsSupportByod()) return true;
  if (!m_bAudioInit || !m_bVideoInit) return false;
  return VirtualCamera::Instance().IsDriverInstalled(true);
}

// A fiber's sleep: the driver thread's other tasks (the camera poll, frames)
// go on meanwhile, and tests move it with the framework's clock.
void DriverImpl::Sleep(std::chrono::milliseconds span) { Fiber::SleepFor(span); }

// Can be called repeatedly: each half is tried only while its flag is false. The installation
// steps use this to bring up what failed at Start, without registering the callbacks a second
// time.
void DriverImpl::InitDevices() {
  ValidateDriverThread();
  m_logger->Info("macos dirver init");
  if (!m_bVideoInit) m_bVideoInit = VirtualCamera::Instance().Init();
  m_logger->Info("macos camera dirver init: {}", m_bVideoInit.load());
  if (!m_bAudioInit) {
    {
      std::lock_guard lock(m_infoMutex);
      m_audioDriverInfo = AudioDriverInfo{45274, "Corvane Room Audio", "", 32000, 16, 1};
    }
    // The 32000 also stands in the driver info above and in OnAudioDataCallback, so a change
    // belongs in all three places.
    m_bAudioInit = AudioDriverInit(AudioDeviceConfig{32000});
    if (m_bAudioInit) {
      // The bridge keeps a raw pointer to this object, which is why TearDown must run before the
      // object goes away. It is set before the callbacks, since they ignore a call with a null
      // user.
      AudioDriverSetUserData(this);
      AudioDriverSetPlaybackCallback([](const char* data, int bytes, void* user) {
        // Samples are two bytes each, so 640 bytes give 320 samples, while a block of 641 bytes is
        // dropped whole.
        if (!data || !user || bytes <= 0 || bytes % 2 != 0) return;
        std::vector<int16_t> samples(static_cast<std::size_t>(bytes) / 2);
        // The bytes are copied into a vector of their own because the samples are handed to
        // another thread after this callback returns.
        std::memcpy(samples.data(), data, static_cast<std::size_t>(bytes));
        Self(user)->OnAudioDataCallback(std::move(samples));
      });
      AudioDriverSetSpkVolumeCallback([](int volume, void* user) {
        if (!user) return;
        const int capped = std::min(volume, 100);
        Self(user)->m_spkVol = capped;
        Self(user)->onSpkVol(capped);
      });
      AudioDriverSetMicVolumeCallback([](int volume, void* user) {
        if (!user) return;
        Self(user)->m_micVol = volume;
        Self(user)->onMicVol(volume);
      });
      AudioDriverSetSpkMuteCallback([](bool mute, void* user) {
        if (user) Self(user)->onSpkMute(mute);
      });
      AudioDriverSetStreamCallback([](int stream, int open, void* user) {
        if (user) Self(user)->onAudioDriverState(AudioDriverTypeFromStream(stream), AudioStreamOpenFromValue(open));
      });
      AudioDriverSetTelCallback([](int code, int value, void* user) {
        if (user) Self(user)->onTelStateChanged(TelStateFromEvent(code), value);
      });
    }
  }
  m_logger->Info("macos init, audio init {}, video init {}", m_bAudioInit.load(), m_bVideoInit.load());
}

// Waits until the devices have been tried on the driver thread, as InitDevices throws anywhere
// else.
void DriverImpl::InitDriver() {
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  Fiber::Await(
      [weak] {
        if (auto self = weak.lock()) self->InitDevices();
      },
      m_executor, "driver.InitDriver");
}

// The callbacks are cleared before the user pointer and before the bridge quits, so that quitting
// finds no callback leading back into this object. m_tornDown keeps the destructor from doing it
// all again.
void DriverImpl::TearDown() {
  AudioDriverClearPlaybackCallback();
  AudioDriverClearStreamCallback();
  AudioDriverClearTelCallback();
  AudioDriverClearSpkVolumeCallback();
  AudioDriverClearMicVolumeCallback();
  AudioDriverClearSpkMuteCallback();
  AudioDriverSetUserData(nullptr);
  AudioDriverQuit();
  m_bAudioInit = false;
  m_bVideoInit = false;
  m_tornDown = true;
}

void DriverImpl::UnInitDriver() { TearDown(); }

// Maps 0 to installed, 1 to a needed reboot and any other value to a failure. Any of them counts
// as an answer and ends the wait in InstallCameraStep.
void DriverImpl::OnCameraExtensionInstallResult(int value) {
  m_bInstallAnswered = true;
  if (value == 1) {
    m_installResult = ExtensionNeedReboot;
    m_logger->Info("reboot system to enable macos camera extension");
  } else if (value != 0) {
    m_installResult = ExtensionFailed;
    m_logger->Warn("install macos camera extension fail, check system log");
  } else {
    m_installResult = ExtensionInstalled;
    m_logger->Info("macos install camera extension success");
  }
}

void DriverImpl::InstallCameraStep() {
  ValidateDriverThread();
  m_logger->Info("StartInstallDriver...");
  // Cleared before the request, because an answer that came during the call would otherwise be
  // wiped and the wait would run its full length.
  m_bInstallAnswered = false;
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  const int answer = VirtualCamera::Instance().InstallCamera(!m_bVideoInit, !m_bAudioInit, [weak](int value) {
    if (auto self = weak.lock()) self->OnCameraExtensionInstallResult(value);
  });
  // An answer of 3 reports a needed upgrade without waiting, 0 means the result comes later
  // through the callback, and anything else reports a failed installation.
  if (answer == 3) {
    m_installResult = ExtensionNeedUpgrade;
    onDriverInstallState(InstallFinished, true);
  } else if (answer == 0) {
    // The flag is looked at between sleeps, so an answer after 2.5 s ends the wait at about 3 s.
    for (int round = 0; round < kInstallRounds && !m_bInstallAnswered; ++round) Sleep(kInstallRound);
    InitDevices();
    // No result is recorded only when the answer stayed out and the camera did not come up either;
    // a camera that initialises shows that the installation worked.
    if (!m_bInstallAnswered && !m_bVideoInit) m_installResult = ExtensionNoResult;
    onDriverInstallState(InstallFinished, true);
  } else {
    onDriverInstallState(InstallFinished, false);
  }
  if (GetAudioDriverInstalled()) onAudioDriverInstallState(InstallFinished, true);
}

void DriverImpl::StartInstallDriver() {
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  Fiber::Await(
      [weak] {
        if (auto self = weak.lock()) self->InstallCameraStep();
      },
      m_executor, "driver.StartInstallDriver");
}

// Must run on the driver thread because of InitDevices. There is no answer to wait for here, so
// the step sleeps the full 10 s before it tries the devices.
void DriverImpl::InstallAudioStep() {
  m_logger->Info("StartInstallAudioDriver...");
  const bool installed = install_plugin(true, false, false);
  if (installed) {
    for (int round = 0; round < kInstallRounds; ++round) Sleep(kInstallRound);
    InitDevices();
  }
  onAudioDriverInstallState(InstallFinished, installed);
}

void DriverImpl::StartInstallAudioDriver() {
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  Fiber::Await(
      [weak] {
        if (auto self = weak.lock()) self->InstallAudioStep();
      },
      m_executor, "driver.StartInstallAudioDriver");
}

bool DriverImpl::SwitchSpkMute() {
  AudioDriverSendSpkMute();
  return true;
}

void DriverImpl::SetShareAudio(bool share) {
  m_logger->Info("SetShareAudio bShareAudio {} m_bShareAudio {}", share, m_bShareAudio);
  if (share == m_bShareAudio) return;
  m_bShareAudio = share;
  SetDriverState();
}

void DriverImpl::SetByodState(bool running) {
  m_logger->Info("SetByodState byodState {} m_byodState {}", running, m_byodState);
  // An unchanged state posts nothing. SetAudioDevice reads the same flag to decide whether the
  // room device may become the default.
  if (running == m_byodState) return;
  m_byodState = running;
  SetDriverState();
}

void DriverImpl::SetDriverState() {
  m_logger->Info("SetDriverState Start m_byodState {} m_bShareAudio {}", m_byodState, m_bShareAudio);
  // Before Start the flags are kept, but no device is touched.
  if (!m_executor) return;
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  // Both flags are copied now, so the task works with the state of this call even if they change
  // before it runs.
  const bool byod = m_byodState;
  const bool share = m_bShareAudio;
  Fiber::Async(
      [weak, byod, share] {
        auto self = weak.lock();
        if (!self) return;
        AudioDriverSetByodState(byod);
        // The share alone shows the room device; its own output takes the default.
        const bool ret = VirSetAudioDevice(byod || share, byod);
        // A false ret is not always a failure: VirSetAudioDevice also returns false when the room
        // device is already as wanted, for example when the share starts while BYOD is on.
        self->m_logger->Info("SetDriverState ret {} iLoadState {}", ret, ret ? 1 : 0);
      },
      m_executor, "byod.loaddriver");
}

bool DriverImpl::StartAudio() { return AudioDriverStartAudio(); }
bool DriverImpl::StopAudio() { return AudioDriverStopAudio(); }
bool DriverImpl::SetDebugPlaybackData(bool enable) { return AudioDriverDebugPlayback(enable); }
bool DriverImpl::SetDebugCapData(bool enable) { return AudioDriverDebugCapture(enable); }
bool DriverImpl::StartShareAudio() { return AudioDriverStartShareAudio(); }
bool DriverImpl::StopShareAudio() { return AudioDriverStopShareAudio(); }

bool DriverImpl::HasCameraPermissions() { return has_camera_access() && has_microphone_access(); }

// The true returned says only that the request was taken; the switch happens later on the driver
// thread and its outcome is just logged.
bool DriverImpl::SetAudioDevice(const std::string& name) {
  if (!m_executor) return true;
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  const bool byod = m_byodState;
  Fiber::Async(
      [weak, name, byod] {
        auto self = weak.lock();
        if (!self) return;
        // Without BYOD the room device carries nothing to the room here: the
        // sound share plays through an output of its own, which takes the
        // default itself. The room device as the default meanwhile would take
        // the sound that plays when the share starts.
        if (!byod && name == beamora::os::kRoomAudioDescription) {
          self->m_logger->Info("VirSetAudioDevice name {} left: BYOD is off, the share's own output takes the default",
                               name);
          return;
        }
        // The std::string argument selects the overload that looks a device up by name; a plain
        // character pointer would convert to bool and show the room device instead.
        const bool ret = VirSetAudioDevice(name);
        self->m_logger->Info("VirSetAudioDevice name {} ret {}", name, ret);
      },
      m_executor, "driver.SetAudioDevice");
  return true;
}

void DriverImpl::SetCurrentAudioTalkId(int talkId) {
  m_logger->Info("SetCurrentAudioTalkId, talkId={}", talkId);
  AudioDriverSetCurrentTalkId(talkId);
}

// Called from the bridge's playback callback. The samples move on to the speaker executor, so
// handlers of the signal do not hold up the bridge or the driver thread.
void DriverImpl::OnAudioDataCallback(std::vector<int16_t> samples) {
  if (!m_spkExecutor) return;
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  Fiber::Async(
      [weak, samples = std::move(samples)] {
        if (auto self = weak.lock()) self->onDriverSpkData(1, 32000, samples);
      },
      m_spkExecutor, "byod.OnAudioDataCallback");
}

void DriverImpl::OnDriverNeedReboot() {
  m_logger->Info("OnDriverNeedReboot");
  onDriverNeedReboot();
}

void DriverImpl::Start() {
  // An existing executor means Start has already run, and the call does nothing.
  if (m_executor) return;
  m_tornDown = false;
  // The pool must keep exactly one thread: ValidateDriverThread knows a single id, and
  // m_frameBuffer has no lock.
  m_executor = std::make_shared<base::threading::ThreadPoolExecutor>("marl.byod.driver", 1);
  // Recorded before InitDriver, whose InitDevices already checks the thread.
  m_driverThreadId = Fiber::Await([] { return base::platform::GetThreadId(); }, m_executor, "driver.getDriverThreadId");
  // Created before InitDriver registers the playback callback, since sound that arrives without
  // this executor is dropped.
  m_spkExecutor = std::make_shared<base::threading::ThreadPoolExecutor>("marl.byod.driver.audio.spk", 1);
  // The video module may be absent, which is why each release of a frame checks m_video first.
  m_video = base::module::ModuleManager::GetInstance()->TryGet<marl::video::Video>().lock();
  // A run that ended without hiding the room devices left them (and maybe the default) behind.
  Fiber::Await(
      [logger = m_logger] {
        if (beamora::os::RemoveLeftoverRoomAudioDevices()) logger->Info("removed the room devices of an earlier run");
      },
      m_executor, "driver.RemoveLeftovers");
  InitDriver();
  std::weak_ptr<DriverImpl> weak = weak_from_this();
  const base::threading::SimpleTask poll(
      [weak] {
        if (auto self = weak.lock()) self->CheckCameraInfo();
      },
      "byod.GetCameraState");
  // The poll has to run on the driver executor, as CheckCameraInfo throws on other threads.
  m_cameraTimer = std::make_shared<base::threading::SteadyTimer>(
      poll, m_executor, std::chrono::milliseconds(100), std::chrono::milliseconds(100), "byod.GetCameraState");
  m_cameraTimer->Start();
}

void DriverImpl::Stop() {
  // Shared with OnStop, so the two never run their steps at the same time.
  base::threading::FiberLockGuard lock(m_stopMutex);
  m_logger->Info(" driver onstop start ");
  if (m_cameraTimer) m_cameraTimer->Stop();
  // Quitting mid-share or mid-BYOD: the room devices go and the default comes back.
  if (m_executor) {
    // The flags are cleared directly, since SetShareAudio and SetByodState would only post the
    // hiding. Here it has to be finished before UnInitDriver shuts the audio bridge.
    m_bShareAudio = false;
    m_byodState = false;
    Fiber::Await([] { VirSetAudioDevice(false); }, m_executor, "byod.unloaddriver");
  }
  UnInitDriver();
  // The room-audio program BYOD started ends with the application.
  StopRoomAudioProgram();
  m_logger->Info(" driver onstop end ");
}

void DriverImpl::OnStop() {
  base::threading::FiberLockGuard lock(m_stopMutex);
  StopRoomAudioProgram();
}

MARL_REGISTER_COMPONENT_MODULE(Driver, DriverImpl, "");

}  // namespace marl::byod
