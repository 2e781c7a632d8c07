// The audio device module over a scripted system, a wrapper over a fake audio
// device module and a recording USB SDK manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_devman.h"
#include "beamora/testing/wait.h"
#include "device_test_support.h"
#include "fake_adm.h"
#include "marl/audio_device/device_impl.h"
#include "marl/audio_device/hid_device_manager.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/filesystem/app_path.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/platform/sleep_wakeup.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/webrtcdevice/webrtc_device.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::audio::test::FakeAdm;
using marl::audio_device::ContactInfo;
using marl::audio_device::DeviceInfo;
using marl::audio_device::UsbInfo;
using marl::base::module::ModuleManager;
using marl::base::threading::Fiber;
using marl::business::webrtcdevice::WebRtcDevice;
using namespace marl::business::talk::media::audio_device;

// These go to the module as LocalDeviceInfo::type, so the numbers must be the ones it tests for.
// They decide which pair is preferred and whether the filter list applies to a device.
constexpr int kBuiltIn = 1, kUsb = 2, kBluetooth = 3, kVirtual = 4;

// One system device as the scripted system reports it.
struct FakeDevice {
  std::string id;
  std::string name;
  bool speaker;
  int type = 0;
  // Lists and selections work with id, while partners are found through uid: a device's relatedUid
  // holds the uid of its counterpart in the other direction, or is empty if it has none.
  std::string uid;
  std::string relatedUid;
  std::string serial;
};

// The system's devices, defaults and rates; lists reach the module through
// the wrapper, details through RefreshAudioDeviceSystemProfile.
class ScriptedSystem {
 public:
  // Swaps devices and defaults under one lock. Readers lock for one call at a time, so two reads
  // in a row can still fall on either side of a change.
  void Set(std::vector<FakeDevice> devices, std::string defaultMic, std::string defaultSpk) {
    std::lock_guard<std::mutex> lock(mutex);
    this->devices = std::move(devices);
    this->defaultMic = std::move(defaultMic);
    this->defaultSpk = std::move(defaultSpk);
  }
  // Returns how many devices match even when they do not fit: with two speakers and room for one
  // it fills one record and answers 2. With capacity 0 the records pointer is not touched.
  int16_t List(bool speaker, admwrap::AdmDeviceRecord* records, int capacity) {
    std::lock_guard<std::mutex> lock(mutex);
    int16_t total = 0;
    for (const auto& device : devices) {
      if (device.speaker != speaker) continue;
      if (total < capacity) {
        // Clearing the record first keeps the copied texts terminated, because strncpy adds no
        // terminator when it fills its limit of size minus one.
        std::memset(&records[total], 0, sizeof(records[total]));
        std::strncpy(records[total].id, device.id.c_str(), sizeof(records[total].id) - 1);
        std::strncpy(records[total].name, device.name.c_str(), sizeof(records[total].name) - 1);
      }
      ++total;
    }
    return total;
  }
  // Hands out a copy, so the caller can loop over it without holding the lock.
  std::vector<FakeDevice> Devices() {
    std::lock_guard<std::mutex> lock(mutex);
    return devices;
  }
  std::mutex mutex;
  std::vector<FakeDevice> devices;
  std::string defaultMic;
  std::string defaultSpk;
};

// Answers from the ScriptedSystem it refers to, which therefore has to outlive it, and notes the
// calls by which the module applies a choice or starts and stops it.
class FakeSystemAudio : public SystemAudio, public std::enable_shared_from_this<FakeSystemAudio> {
 public:
  explicit FakeSystemAudio(ScriptedSystem& system) : system(system) {}
  std::string GetSystemUsedMicId() override {
    std::lock_guard<std::mutex> lock(system.mutex);
    return system.defaultMic;
  }
  std::string GetSystemUsedSpkId() override {
    std::lock_guard<std::mutex> lock(system.mutex);
    return system.defaultSpk;
  }
  void SetCurrentUsedSpk(const std::string& id) override { Note("SetCurrentUsedSpk(" + id + ")"); }
  void SetCurrentUsedMic(const std::string& id) override { Note("SetCurrentUsedMic(" + id + ")"); }
  // Adds no entries: the module passes in the lists it got from the wrapper, and this fills in
  // their details. An entry without a scripted match keeps what it had.
  void RefreshAudioDeviceSystemProfile(std::vector<LocalDeviceInfo>& microphones,
                                       std::vector<LocalDeviceInfo>& speakers) override {
    const auto devices = system.Devices();
    for (auto* list : {&microphones, &speakers}) {
      for (auto& entry : *list) {
        for (const auto& device : devices) {
          // The direction is part of the match; which of the two lists is being walked tells
          // speakers from microphones.
          if (device.id != entry.deviceId || device.speaker != (list == &speakers)) continue;
          entry.uid = device.uid;
          entry.type = device.type;
          entry.relatedDeviceUID = device.relatedUid;
          // Speakers get no serial number, even if the script gives them one.
          if (!device.speaker) entry.serialNumber = device.serial;
        }
      }
    }
  }
  // Only m1 differs, so a test can tell from the rate which microphone was asked about.
  int GetMicSampleRate(const std::string& id) override { return id == "m1" ? 48000 : 16000; }
  void OnStart() override { Note("OnStart"); }
  void OnStop() override { Note("OnStop"); }
  // shared_from_this needs an object already owned by a shared_ptr, so the tests create this class
  // with std::make_shared.
  std::weak_ptr<SystemAudio> GetWeakPtr() override { return std::static_pointer_cast<SystemAudio>(shared_from_this()); }

  void Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(text);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  ScriptedSystem& system;
  std::mutex mutex;
  std::vector<std::string> calls;
};

// Records every call as text.
class RecordingManager : public UsbSdkManager {
 public:
  std::vector<UsbInfo> GetAllDevices() override {
    Note("GetAllDevices");
    return devices;
  }
  // Not noted, and neither are the two audio data export calls below, so an expected call list
  // says nothing about them.
  std::string GetFirmwareVersion() override { return {}; }
  bool SetTalking(int talkId, bool talking) override { return Note("SetTalking(" + Args(talkId, talking) + ")"); }
  bool SetHold(int talkId, bool hold, const ContactInfo& c) override {
    return Note("SetHold(" + Args(talkId, hold) + "," + c.name + "," + c.number + ")");
  }
  bool SetMute(int talkId, bool mute) override { return Note("SetMute(" + Args(talkId, mute) + ")"); }
  // Answers true through Note, as the support queries below do. A module working without a manager
  // answers false, so the two cases can be told apart.
  bool IsMute() override { return Note("IsMute"); }
  bool SetRing(int talkId, bool ring, const ContactInfo& c) override {
    return Note("SetRing(" + Args(talkId, ring) + "," + c.name + "," + c.number + ")");
  }
  bool SetEnterDial(int talkId) override { return Note("SetEnterDial(" + std::to_string(talkId) + ")"); }
  bool SetRingBack(int talkId) override { return Note("SetRingBack(" + std::to_string(talkId) + ")"); }
  bool SetOutgoingCall(int talkId, const ContactInfo& c) override {
    return Note("SetOutgoingCall(" + std::to_string(talkId) + "," + c.name + "," + c.number + ")");
  }
  bool UpdateContact(int talkId, const ContactInfo& c) override {
    return Note("UpdateContact(" + std::to_string(talkId) + "," + c.name + "," + c.number + ")");
  }
  bool IsSupportMultiCall() override { return Note("IsSupportMultiCall"); }
  bool IsSupportAec() override { return Note("IsSupportAec"); }
  bool IsSupportAns() override { return Note("IsSupportAns"); }
  // Notes the call like the others but returns exportResult, which lets a test play a refused
  // export.
  bool ExportDevLog(const std::string& path) override {
    Note("ExportDevLog(" + path + ")");
    return exportResult;
  }
  bool StartAudioDataExport(const std::string&) override { return false; }
  bool StopAudioDataExport() override { return false; }
  void SetSerialNumber(const std::string& serial) override { Note("SetSerialNumber(" + serial + ")"); }
  void OnStart() override { Note("OnStart"); }
  bool OnStop() override { return Note("OnStop"); }
  // A constant reply, which is why the call-out signal is expected as callOut(12#,4).
  std::string GetDialNumber() override {
    Note("GetDialNumber");
    return "12#";
  }
  void ClearDialNumber() override { Note("ClearDialNumber"); }
  void Reconnect() override { Note("Reconnect"); }

  static std::string Args(int a, bool b) { return std::to_string(a) + "," + (b ? "true" : "false"); }
  // Returns true so that a bool method can record its call and report success in one expression.
  bool Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(text);
    return true;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // Empties the list, unlike Calls. A test uses it between steps, so that the next comparison
  // holds only the calls of the next step.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
  }

  // Read on the module's side without the lock, so a test fills it before raising the event that
  // makes the module ask for it.
  std::vector<UsbInfo> devices;
  bool exportResult = true;
  std::mutex mutex;
  std::vector<std::string> calls;
};

// Runs the body on the logic executor and waits for it, so capturing locals by reference is fine.
// A failing ASSERT inside leaves only the body, not the test.
template <typename T>
void Logic(T&& body) {
  Fiber::Sync(std::forward<T>(body), Fiber::GetLogicExecutor(), "test.logic");
}

// Joins a scripted system, a real WebRtcDevice over a fake audio device module and a DeviceImpl
// whose parts come from factories. Tests change the script, call the module on the logic executor
// and compare the signals as text.
class DeviceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Profile values persist from one test to the next, so the ones these tests set or depend on
    // are removed first.
    for (const char* key : {"device.last_used_mic.id", "device.last_used_spk.id", "device.filter_list",
                            "audio.device.usbsdk_support", "audio.data_dump.support"}) {
      marl::base::profile::ProfileDelete(key);
    }
    // The wrapper calls this factory for its audio device module. The lambdas reach m_system
    // through this, so each listing shows the devices scripted at that moment. NiceMock keeps
    // quiet about calls without an expectation.
    m_wrapper = std::make_shared<WebRtcDevice>([this]() -> std::unique_ptr<admwrap::AdmApi> {
      auto fake = std::make_unique<NiceMock<FakeAdm>>();
      ON_CALL(*fake, PlayoutDeviceList(_, _)).WillByDefault([this](admwrap::AdmDeviceRecord* r, int c) {
        return m_system.List(true, r, c);
      });
      ON_CALL(*fake, RecordingDeviceList(_, _)).WillByDefault([this](admwrap::AdmDeviceRecord* r, int c) {
        return m_system.List(false, r, c);
      });
      return fake;
    });
    // Has to happen before any DeviceImpl is built, since its constructor throws when no wrapper
    // is registered.
    ModuleManager::GetInstance()->Add(std::type_index(typeid(WebRtcDevice)), m_wrapper);
  }
  // The module goes before the manager is cleared, so it can still find the wrapper while
  // stopping.
  void TearDown() override {
    StopModule();
    ModuleManager::GetInstance()->Clear();
  }
  // Stops and drops the module and the test's connections to it.
  void StopModule() {
    // The check makes repeated stops harmless: table tests stop after each row, and TearDown stops
    // once more.
    if (m_device) Logic([this] { m_device->OnStop(); });
    // Lets signals raised by OnStop reach their handlers before the module and the connections go.
    Settle();
    m_device.reset();
    m_connections.clear();
  }

  // A headset (USB speaker and microphone of one card) and built-ins.
  static std::vector<FakeDevice> Headset() {
    // The related uids cross: s1 names usb-mic, which is m1, and m1 names usb-spk, which is s1.
    // Tests erase and change entries by position, for instance m1 at index 2, so the order
    // matters.
    return {
        {"s1", "Headset", true, kUsb, "usb-spk", "usb-mic", ""},
        {"s2", "Speakers", true, kBuiltIn, "pci-spk", "pci-mic", ""},
        {"m1", "Headset Mic", false, kUsb, "usb-mic", "usb-spk", "SN-1"},
        {"m2", "Internal Mic", false, kBuiltIn, "pci-mic", "pci-spk", ""},
    };
  }

  // Makes and starts the module; waits for the start-up refresh.
  void Start(bool withManager = true) {
    if (withManager) m_manager = std::make_shared<RecordingManager>();
    m_systemAudio = std::make_shared<FakeSystemAudio>(m_system);
    // The factories return the fixture's own pointers, so a test can read afterwards what the
    // module asked of the manager and the system audio.
    m_device = std::make_shared<DeviceImpl>([this] { return m_manager; }, [this] { return m_systemAudio; });
    Connect();
    // Tables start the module several times within one log capture, so the wait is for one more
    // line than before, not for the first.
    const int before = m_log.Count({"[marl.audio.device]", "RefreshDone"});
    Logic([this] { m_device->OnStart(); });
    ASSERT_TRUE(WaitUntil([&] { return m_log.Count({"[marl.audio.device]", "RefreshDone"}) > before; }));
    // The refresh posts the serial number after its log line, possibly behind
    // the first pass's marker; the second pass takes it.
    Settle();
    Settle();
  }
  // The logic executor is drained first because its tasks raise the signals that the callback
  // executor then delivers. A callback that posts back to the logic executor needs another pass.
  void Settle() {
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
  }
  void Seen(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(text);
  }
  // The signals raised since the last call.
  std::vector<std::string> Take() {
    // Without this an empty result could just mean that the signals are still under way.
    Settle();
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_seen, {});
  }
  // Turns each signal into a short text such as micSet(m2,1), built from a label and its
  // arguments. They share one executor and one list, so a comparison checks the order between
  // different signals as well.
  void Connect() {
    auto& s = m_device->GetSignals();
    auto cb = Fiber::GetCallbackExecutor();
    // Joins the device ids with commas. Names are left out, so a signal's text does not show a
    // rename.
    auto list = [](const std::vector<DeviceInfo>& devices) {
      std::string text;
      for (const auto& d : devices) text += (text.empty() ? "" : ",") + d.deviceId;
      return text;
    };
    // The inner lambdas keep only the pointer to the label, which is enough because the callers
    // pass string literals.
    auto text = [this](const char* name) {
      return [this, name](const std::string& id) { Seen(std::string(name) + "(" + id + ")"); };
    };
    // The reason appears as its number: 1 when the module chose the device itself, 3 when a caller
    // set it.
    auto set = [this](const char* name) {
      return [this, name](const std::string& id, marl::audio_device::Reason reason) {
        Seen(std::string(name) + "(" + id + "," + std::to_string(reason) + ")");
      };
    };
    auto talk = [this](const char* name) {
      return [this, name](int talkId) { Seen(std::string(name) + "(" + std::to_string(talkId) + ")"); };
    };
    auto flag = [this](const char* name) {
      return [this, name](bool on) { Seen(std::string(name) + (on ? "(true)" : "(false)")); };
    };
    m_connections.emplace_back(s.onMicrophonesChanged.Connect(
        [this, list](const std::vector<DeviceInfo>& d) { Seen("mics(" + list(d) + ")"); }, cb, "t"));
    m_connections.emplace_back(s.onSpeakersChanged.Connect(
        [this, list](const std::vector<DeviceInfo>& d) { Seen("spks(" + list(d) + ")"); }, cb, "t"));
    m_connections.emplace_back(s.onCurrentUsedMicrophoneChanged.Connect(text("usedMic"), cb, "t"));
    m_connections.emplace_back(s.onMicrophoneSet.Connect(set("micSet"), cb, "t"));
    m_connections.emplace_back(s.onCurrentUsedSpeakerChanged.Connect(text("usedSpk"), cb, "t"));
    m_connections.emplace_back(s.onSpeakerSet.Connect(set("spkSet"), cb, "t"));
    m_connections.emplace_back(s.onSelectSpeakerChanged.Connect(text("selectSpk"), cb, "t"));
    m_connections.emplace_back(s.onSelectMicrophoneChanged.Connect(text("selectMic"), cb, "t"));
    m_connections.emplace_back(s.onCurrentActualUsedSpeakerChanged.Connect(text("actualSpk"), cb, "t"));
    m_connections.emplace_back(s.onCurrentActualUsedMicrophoneChanged.Connect(text("actualMic"), cb, "t"));
    m_connections.emplace_back(s.onRestartDevice.Connect([this] { Seen("restart"); }, cb, "t"));
    m_connections.emplace_back(s.onSystemDefaultSpeakerChanged.Connect(text("defaultSpk"), cb, "t"));
    m_connections.emplace_back(s.onDeviceAecEnable.Connect(flag("aec"), cb, "t"));
    m_connections.emplace_back(s.onDeviceSupportBypass.Connect(flag("bypass"), cb, "t"));
    m_connections.emplace_back(s.onHidAccept.Connect(talk("accept"), cb, "t"));
    m_connections.emplace_back(s.onHidReject.Connect(talk("reject"), cb, "t"));
    m_connections.emplace_back(s.onHidMute.Connect(talk("mute"), cb, "t"));
    m_connections.emplace_back(s.onHidUnMute.Connect(talk("unmute"), cb, "t"));
    m_connections.emplace_back(s.onHidTerminate.Connect(talk("terminate"), cb, "t"));
    m_connections.emplace_back(s.onHidHold.Connect(talk("hold"), cb, "t"));
    m_connections.emplace_back(s.onHidResume.Connect(talk("resume"), cb, "t"));
    m_connections.emplace_back(s.onHidRedial.Connect([this] { Seen("redial"); }, cb, "t"));
    m_connections.emplace_back(s.onHidCallOut.Connect(
        [this](const std::string& digits, int talkId) { Seen("callOut(" + digits + "," + std::to_string(talkId) + ")"); },
        cb, "t"));
    m_connections.emplace_back(s.onHidLogExportResult.Connect(flag("logExport"), cb, "t"));
    m_connections.emplace_back(s.onCorvaneUsbConnect.Connect(
        [this](const UsbInfo& info) { Seen("usbConnect(" + info.usbClientId + ")"); }, cb, "t"));
    m_connections.emplace_back(s.onCorvaneUsbDisconnect.Connect(text("usbDisconnect"), cb, "t"));
    m_connections.emplace_back(s.onSystemSpkVolumeChange.Connect(
        [this](double v, double lo, double hi, bool mute) {
          // fmt prints a whole double without a fraction, so -12.0 shows as -12 in the expected
          // text.
          Seen(fmt::format("spkVolume({},{},{},{})", v, lo, hi, mute));
        },
        cb, "t"));
  }

  // Declared first so that it is destroyed last: the wrapper's fake and the system audio both read
  // from it.
  ScriptedSystem m_system;
  std::shared_ptr<WebRtcDevice> m_wrapper;
  std::shared_ptr<RecordingManager> m_manager;
  std::shared_ptr<FakeSystemAudio> m_systemAudio;
  std::shared_ptr<DeviceImpl> m_device;
  LogCapture m_log;
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
  // Declared last so that it is destroyed first, because the handlers write to the mutex and the
  // list above.
  std::vector<marl::base::threading::ScopedSignalConnection> m_connections;
};

using Signals = std::vector<std::string>;

TEST_F(DeviceModuleTest, WithoutTheWrapperConstructionThrows902001) {
  // Undoes the registration made in SetUp, leaving the constructor without the wrapper it looks
  // for.
  ModuleManager::GetInstance()->Clear();
  ScriptedSystem system;
  try {
    // The exception must come from the constructor itself; OnStart is not involved.
    DeviceImpl device([] { return nullptr; }, [&] { return std::make_shared<FakeSystemAudio>(system); });
    FAIL() << "constructed";
  } catch (const marl::base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 902001);
  }
}

TEST_F(DeviceModuleTest, StartListsFollowsTheSystemAndNeverListsTheSharingDevice) {
  auto devices = Headset();
  // The sharing device is recognized in two ways: this speaker carries the name as its id, the
  // microphone below as its display name.
  devices.push_back({"CorvaneAudioDevice", "anything", true, kVirtual, "", "", ""});
  devices.push_back({"m9", "CorvaneAudioDevice", false, kVirtual, "", "", ""});
  m_system.Set(devices, "m2", "s1");
  // Spelled out instead of calling Start, because the checks before the first refresh must run in
  // the same task as OnStart.
  m_manager = std::make_shared<RecordingManager>();
  m_systemAudio = std::make_shared<FakeSystemAudio>(m_system);
  m_device = std::make_shared<DeviceImpl>([this] { return m_manager; }, [this] { return m_systemAudio; });
  Connect();
  // Before the start-up task: empty lists and no selection.
  Logic([this] {
    // The refresh runs as a later task on this same executor, so until this body returns the
    // module still shows its initial state.
    m_device->OnStart();
    EXPECT_TRUE(m_device->GetMicrophones().empty());
    EXPECT_TRUE(m_device->GetSpeakers().empty());
    EXPECT_EQ(m_device->GetCurrentUsedMicrophone(), "");
  });
  // With nothing stored, the module starts from the two pseudo ids that follow the system.
  EXPECT_EQ(m_log.Count({"Last used deviced get: mic = [SystemUsedMicrophoneDeviceId], spk = "
                         "[SystemUsedSpeakerDeviceId]"}),
            1);
  ASSERT_TRUE(WaitUntil([this] { return m_log.Count({"RefreshDone"}) >= 1; }));
  // The exact start-up order: both selections, then used, actual and set for the speaker, then the
  // same for the microphone. No list signals are raised, although the lists have just been filled.
  EXPECT_EQ(Take(), (Signals{"selectSpk(SystemUsedSpeakerDeviceId)", "selectMic(SystemUsedMicrophoneDeviceId)",
                             "usedSpk(SystemUsedSpeakerDeviceId)", "actualSpk(s1)", "spkSet(s1,1)",
                             "usedMic(SystemUsedMicrophoneDeviceId)", "actualMic(m2)", "micSet(m2,1)"}));
  Logic([this] {
    const auto mics = m_device->GetMicrophones();
    // The entry that follows the system plus m1 and m2; the sharing microphone m9 is left out.
    ASSERT_EQ(mics.size(), 3u);
    EXPECT_EQ(mics[0].deviceId, "SystemUsedMicrophoneDeviceId");
    EXPECT_EQ(mics[0].friendlyName, "DefaultMicrophone");
    EXPECT_EQ(mics[1].deviceId, "m1");
    EXPECT_EQ(mics[1].friendlyName, "Headset Mic");
    // Listed entries carry only their name and deviceId; the remaining two fields stay at their
    // defaults. A rate is asked for separately.
    EXPECT_TRUE(mics[1].id.empty());
    EXPECT_EQ(mics[1].sampleRate, 0);
    const auto spks = m_device->GetSpeakers();
    ASSERT_EQ(spks.size(), 3u);
    EXPECT_EQ(spks[0].deviceId, "SystemUsedSpeakerDeviceId");
    EXPECT_EQ(m_device->GetCurrentActualUsedMicrophone().deviceId, "m2");
    EXPECT_TRUE(m_device->IsActualSpeakerDefault());
    // The used microphone is m2, and the fake gives 48000 for m1 only.
    EXPECT_EQ(m_device->GetCurrentMicSampleRate(), 16000);
    EXPECT_EQ(m_device->GetMicSampleRate("m1"), 48000);
    EXPECT_EQ(m_device->GetOutputDeviceConnectStatus(), 1);
  });
  const auto system = m_systemAudio->Calls();
  // The real device ids are applied, not the pseudo ids, and the speaker comes before the
  // microphone.
  EXPECT_EQ(system, (Signals{"OnStart", "SetCurrentUsedSpk(s1)", "SetCurrentUsedMic(m2)"}));
  // The serial of the used (built-in) microphone is empty.
  EXPECT_EQ(m_manager->Calls(), (Signals{"OnStart", "SetSerialNumber()"}));
}

// Stored ids, devices and defaults -> selected and used devices.
TEST_F(DeviceModuleTest, SelectionTable) {
  // In the stored columns an empty text means nothing was stored, and "gone" names a device that
  // is not listed. The first follows the system; the second starts a search for a suitable device.
  struct Row {
    const char* what;
    std::string storedMic, storedSpk;
    std::vector<FakeDevice> devices;
    std::string defaultMic, defaultSpk;
    std::string selectMic, selectSpk, usedMic, usedSpk;
  };
  const auto headset = Headset();
  auto withoutHeadsetSpeaker = headset;
  // Drops s1, so the stored m1 has a related uid that no listed speaker carries.
  withoutHeadsetSpeaker.erase(withoutHeadsetSpeaker.begin());
  // Key order is text order: "112" sorts before "45", although 45 is listed first and is the
  // smaller number. The last two rows of the table use this to tell key order from list order.
  std::vector<FakeDevice> builtInsInKeyOrder = {
      {"45", "Second", false, kBuiltIn, "b", "", ""},
      {"112", "First", false, kBuiltIn, "a", "", ""},
      {"7", "Spk", true, kBuiltIn, "c", "", ""},
  };
  // The dock is a USB speaker without a microphone, so it forms no pair and the Bluetooth pair is
  // taken, ahead of the built-in defaults.
  std::vector<FakeDevice> bluetoothAndUsb = {
      {"s5", "BT", true, kBluetooth, "bt-spk", "bt-mic", ""},
      {"s6", "Dock", true, kUsb, "dock-spk", "", ""},
      {"s2", "Speakers", true, kBuiltIn, "pci-spk", "pci-mic", ""},
      {"m5", "BT Mic", false, kBluetooth, "bt-mic", "bt-spk", ""},
      {"m2", "Internal Mic", false, kBuiltIn, "pci-mic", "pci-spk", ""},
  };
  // With s1 gone, the stored m1 is still used, and the speaker falls to the system's s2. With m2
  // and s2 as defaults and only unknown ids stored, the USB pair m1 and s1 wins over both
  // defaults.
  const std::vector<Row> rows = {
      {"fresh start follows the system", "", "", headset, "m2", "s2", "SystemUsedMicrophoneDeviceId",
       "SystemUsedSpeakerDeviceId", "m2", "s2"},
      {"stored microphone only -> its related speaker", "m1", "gone", headset, "m2", "s2", "m1", "s1", "m1", "s1"},
      {"stored microphone without its speaker -> system speaker or priority", "m1", "gone", withoutHeadsetSpeaker,
       "m2", "s2", "m1", "s2", "m1", "s2"},
      {"neither stored -> USB default speaker and its microphone", "gone", "gone", headset, "m2", "s1", "m1", "s1",
       "m1", "s1"},
      {"neither stored, built-in defaults -> the USB pair", "gone", "gone", headset, "m2", "s2", "m1", "s1", "m1",
       "s1"},
      {"neither stored, no USB pair -> the Bluetooth pair", "gone", "gone", bluetoothAndUsb, "m2", "s2", "m5", "s5",
       "m5", "s5"},
      {"default not listed -> first built-in in key order (112 before 45)", "", "", builtInsInKeyOrder, "999", "7",
       "SystemUsedMicrophoneDeviceId", "SystemUsedSpeakerDeviceId", "112", "7"},
      {"no default -> the first listed device", "", "", builtInsInKeyOrder, "", "", "SystemUsedMicrophoneDeviceId",
       "SystemUsedSpeakerDeviceId", "45", "7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Stored ids and the script are read while the module starts, so both are set before Start.
    marl::audio::test::StoreLastUsedIds(row.storedMic, row.storedSpk);
    m_system.Set(row.devices, row.defaultMic, row.defaultSpk);
    Start();
    Logic([&] {
      EXPECT_EQ(m_device->GetCurrentUsedMicrophone(), row.selectMic);
      EXPECT_EQ(m_device->GetCurrentUsedSpeaker(), row.selectSpk);
      EXPECT_EQ(m_device->GetCurrentActualUsedMicrophone().deviceId, row.usedMic);
      EXPECT_EQ(m_device->GetCurrentActualUsedSpeaker().deviceId, row.usedSpk);
    });
    const auto seen = Take();
    // Looks only for the two final signals, because the others differ from row to row.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "micSet(" + row.usedMic + ",1)"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "spkSet(" + row.usedSpk + ",1)"), seen.end());
    // The next Start replaces the module, so this one has to be stopped and its queued signals
    // delivered first.
    StopModule();
  }
}

// The room's devices of BYOD (the system's names for them as uids), stored
// ids and defaults -> the listed and used devices: never one of the room's.
TEST_F(DeviceModuleTest, TheRoomsDevicesAreNeitherListedNorUsed) {
  struct Row {
    const char* what;
    std::string storedMic;
    std::vector<FakeDevice> devices;
    std::string defaultMic, defaultSpk;
    std::string mics, spks, usedMic, usedSpk;
  };
  // What marks these is the uid. The display name does not tell r1 from r3, as both carry the same
  // one although one is a speaker and the other a microphone.
  const std::vector<FakeDevice> room = {
      {"r1", "Corvane Room Audio", true, kVirtual, "corvane_room_audio", "", ""},
      {"r2", "Corvane Room Microphone Feed", true, kVirtual, "corvane_room_mic_feed", "", ""},
      {"r3", "Corvane Room Audio", false, kVirtual, "corvane_room_mic", "", ""},
  };
  const std::vector<FakeDevice> builtIns = {
      {"s2", "Speakers", true, kBuiltIn, "pci-spk", "pci-mic", ""},
      {"m2", "Internal Mic", false, kBuiltIn, "pci-mic", "pci-spk", ""},
  };
  auto both = builtIns;
  both.insert(both.end(), room.begin(), room.end());
  const auto ids = [](const std::vector<DeviceInfo>& devices) {
    std::string text;
    for (const auto& d : devices) text += (text.empty() ? "" : ",") + d.deviceId;
    return text;
  };
  // In the last row even the entry that follows the system is absent: when a direction has no
  // usable device its list is empty and the used id is empty.
  const std::vector<Row> rows = {
      {"the room's devices are the defaults (BYOD) -> the computer's own", "", both, "r3", "r1",
       "SystemUsedMicrophoneDeviceId,m2", "SystemUsedSpeakerDeviceId,s2", "m2", "s2"},
      {"the room microphone stored as the last used -> the computer's own", "r3", both, "m2", "s2",
       "SystemUsedMicrophoneDeviceId,m2", "SystemUsedSpeakerDeviceId,s2", "m2", "s2"},
      {"only the room's devices -> none", "", room, "r3", "r1", "", "", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    marl::audio::test::StoreLastUsedIds(row.storedMic, "");
    m_system.Set(row.devices, row.defaultMic, row.defaultSpk);
    Start();
    Logic([&] {
      EXPECT_EQ(ids(m_device->GetMicrophones()), row.mics);
      EXPECT_EQ(ids(m_device->GetSpeakers()), row.spks);
      EXPECT_EQ(m_device->GetCurrentActualUsedMicrophone().deviceId, row.usedMic);
      EXPECT_EQ(m_device->GetCurrentActualUsedSpeaker().deviceId, row.usedSpk);
    });
    StopModule();
  }

  // The room's devices come (becoming the defaults) and go again: neither
  // list changes and nothing is chosen anew.
  marl::audio::test::StoreLastUsedIds("", "");
  m_system.Set(builtIns, "m2", "s2");
  Start();
  // Throws away the start-up signals, so the comparisons below see only what the device change
  // raises.
  Take();
  m_system.Set(both, "r3", "r1");
  // The defaults now name r3 and r1, which the module does not use. It has to stay on m2 and s2
  // without raising anything.
  Logic([this] { m_device->OnDeviceChanged(DeviceListChanged, ""); });
  EXPECT_TRUE(Take().empty());
  m_system.Set(builtIns, "m2", "s2");
  Logic([this] { m_device->OnDeviceChanged(DeviceListChanged, ""); });
  EXPECT_TRUE(Take().empty());
  Logic([this] { EXPECT_EQ(m_device->GetCurrentActualUsedMicrophone().deviceId, "m2"); });
}

TEST_F(DeviceModuleTest, SettingAMicrophoneStoresItRaisesInOrderAndForwardsItsSerial) {
  m_system.Set(Headset(), "m2", "s2");
  Start();
  Take();
  // Drops the calls made during start-up, so the serial number expected below can only come from
  // the new microphone.
  m_manager->Take();
  // Unknown id: stored all the same, nothing else changes.
  Logic([this] { m_device->SetCurrentUsedMicrophone("nope"); });
  std::string stored;
  EXPECT_TRUE(marl::base::profile::ProfileGet("device.last_used_mic.id", stored));
  EXPECT_EQ(stored, "nope");
  EXPECT_EQ(m_log.Count({"[warning]", "Mic device set failed, deviceId: [nope]"}), 1);
  EXPECT_TRUE(Take().empty());

  Logic([this] { m_device->SetCurrentUsedMicrophone("m1"); });
  // Selected, used, actual and set, in that order, with reason 3 because a caller made the choice.
  // No speaker signal appears: the speaker does not follow a microphone set by hand.
  EXPECT_EQ(Take(), (Signals{"selectMic(m1)", "usedMic(m1)", "actualMic(m1)", "micSet(m1,3)"}));
  // The serial belongs to m1 and was filled in by the system profile refresh.
  EXPECT_EQ(m_manager->Take(), (Signals{"SetSerialNumber(SN-1)"}));
  EXPECT_EQ(m_systemAudio->Calls().back(), "SetCurrentUsedMic(m1)");

  // The same id again: ignored, nothing stored.
  marl::base::profile::ProfileSet("device.last_used_mic.id", "marker");
  Logic([this] { m_device->SetCurrentUsedMicrophone("m1"); });
  EXPECT_EQ(m_log.Count({"[warning]", "Ignore mic set, current used id:m1"}), 1);
  EXPECT_TRUE(marl::base::profile::ProfileGet("device.last_used_mic.id", stored));
  EXPECT_EQ(stored, "marker");

  // The device a following speaker already uses: only the selected id moves.
  Logic([this] { m_device->SetCurrentUsedSpeaker("s2"); });
  // s2 was already in use as the system default, so no used, actual or set signal follows the new
  // selection.
  EXPECT_EQ(Take(), (Signals{"selectSpk(s2)"}));
  EXPECT_TRUE(m_manager->Take().empty());
}

TEST_F(DeviceModuleTest, MatchedDevicesAndTheirFailures) {
  auto devices = Headset();
  // A listed speaker with no related uid, so it is known to the module but has no partner.
  devices.push_back({"s7", "Lonely", true, kUsb, "lonely", "", ""});
  m_system.Set(devices, "m2", "s2");
  Start();
  Logic([this] {
    // Found through the uids: s1 names usb-mic as its related device, and that is the uid of m1.
    EXPECT_EQ(m_device->GetMatchedMicrophone("s1").deviceId, "m1");
    EXPECT_EQ(m_device->GetMatchedMicrophone("s1").friendlyName, "Headset Mic");
    EXPECT_EQ(m_device->GetMatchedSpeaker("m2").deviceId, "s2");
    // A listed device without a partner and an id that is not listed end in the same exception, so
    // a caller cannot tell the two apart.
    for (const std::string id : {"s7", "unknown"}) {
      try {
        m_device->GetMatchedMicrophone(id);
        ADD_FAILURE() << id;
      } catch (const marl::base::exception::MarlException& e) {
        EXPECT_EQ(e.Code(), 902810);
        EXPECT_STREQ(e.what(), "Device matched failed");
      }
    }
    try {
      // Setting the whole list is not supported and throws, even for an empty one.
      m_device->SetMicrophones({});
      ADD_FAILURE();
    } catch (const marl::base::exception::MarlException& e) {
      EXPECT_EQ(e.Code(), 902006);
    }
  });
}

TEST_F(DeviceModuleTest, LosingTheUsedMicrophoneReselectsAndAudits) {
  m_system.Set(Headset(), "m1", "s1");
  Start();
  Take();
  auto audit = std::make_shared<beamora::testing::FakeSmAudit>();
  // Added after the module has started, so the module has to look it up when it needs it and not
  // keep an earlier result.
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::sm_audit::SmAudit)), audit);
  auto devices = Headset();
  devices.erase(devices.begin() + 2);  // the headset microphone
  m_system.Set(devices, "m2", "s1");
  Logic([this] { m_device->OnDeviceChanged(MicDeviceLost, "m1"); });
  // selectMic is absent: the selection still follows the system, and only the device behind it
  // changed from m1 to m2.
  EXPECT_EQ(Take(), (Signals{"mics(SystemUsedMicrophoneDeviceId,m2)", "usedMic(SystemUsedMicrophoneDeviceId)",
                             "actualMic(m2)", "micSet(m2,1)"}));
  ASSERT_EQ(audit->Calls().size(), 1u);
  // The cast returns a temporary; binding it to a const reference keeps it alive to the end of the
  // test, so both names stay valid.
  const auto& [event, attributes] = std::any_cast<std::tuple<int, std::map<std::string, std::string>>>(
      audit->Calls()[0].arguments);
  // Exactly one entry is written for the loss of the used microphone, with the machine's MAC
  // address as its only attribute.
  EXPECT_EQ(event, 258);
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{
                            {"subjectIdentifier", marl::net::NetworkManager::GetMacAddress()}}));

  // Only a name changes: no list signal. A device replaced: a list signal.
  devices[0].name = "Renamed";
  m_system.Set(devices, "m2", "s1");
  Logic([this] { m_device->OnDeviceChanged(SpkDeviceAdded, "s1"); });
  EXPECT_TRUE(Take().empty());
  // Replaces s2 by s3. The used speaker s1 is still there, so the list signal comes alone.
  devices[1].id = "s3";
  m_system.Set(devices, "m2", "s1");
  Logic([this] { m_device->OnDeviceChanged(SpkDeviceAdded, "s3"); });
  EXPECT_EQ(Take(), (Signals{"spks(SystemUsedSpeakerDeviceId,s1,s3)"}));

  // Every microphone removed: empty ids.
  devices.erase(devices.begin() + 2);
  m_system.Set(devices, "", "s1");
  Logic([this] {
    m_device->OnDeviceChanged(DeviceListChanged, "");
    // Checked in the same task as the change: the list is already empty when OnDeviceChanged
    // returns.
    EXPECT_TRUE(m_device->GetMicrophones().empty());
  });
  // With no microphone left even following the system ends, so selectMic is raised too, unlike
  // when m1 was lost and m2 remained.
  EXPECT_EQ(Take(), (Signals{"mics()", "selectMic()", "usedMic()", "actualMic()", "micSet(,1)"}));
}

// After a capture restart the microphone is announced again even though nothing about it changed,
// and the speaker stays silent.
TEST_F(DeviceModuleTest, CaptureRefreshAndRestartRaisesTheFourMicrophoneSignalsOnly) {
  m_system.Set(Headset(), "m2", "s2");
  Start();
  Take();
  m_wrapper->onAudioCaptureRefreshAndRestart();
  // One line comes from Start, so the second belongs to the refresh caused by the capture event.
  ASSERT_TRUE(WaitUntil([this] { return m_log.Count({"RefreshDone"}) >= 2; }));
  EXPECT_EQ(Take(), (Signals{"selectMic(SystemUsedMicrophoneDeviceId)", "usedMic(SystemUsedMicrophoneDeviceId)",
                             "actualMic(m2)", "micSet(m2,1)"}));
}

// Covers the shapes the stored JSON may take and checks in each case which names are read, whether
// m8 is hidden and whether a warning is logged.
TEST_F(DeviceModuleTest, FilterListHidesNamedVirtualDevicesOnly) {
  struct Row {
    const char* value;
    std::vector<std::string> names;
    bool fails;
  };
  // An array, a single string and an object's values all give names. A null list, another key or a
  // top-level array gives none, without a warning. A number after "Loop" keeps that name but
  // warns, and text that does not parse, a JSON comment included, gives no names and warns.
  const std::vector<Row> rows = {
      {R"({"filterList": ["Loop", "Internal Mic"]})", {"Loop", "Internal Mic"}, false},
      {R"({"filterList": "Loop"})", {"Loop"}, false},
      {R"({"filterList": {"a": "Loop"}})", {"Loop"}, false},
      {R"({"filterList": null})", {}, false},
      {R"({"other": 1})", {}, false},
      {R"(["Loop"])", {}, false},
      {R"({"filterList": ["Loop", 5]})", {"Loop"}, true},
      {R"({"filterList": ["Loop"] /* no */})", {}, true},
      {"not json", {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    marl::base::profile::ProfileSet("device.filter_list", std::string(row.value));
    // The log runs on across rows, so each row compares the growth of this count, not the count
    // itself.
    const int warnings = m_log.Count({"[warning]", "device.filter_list ignored:"});
    auto devices = Headset();
    devices.push_back({"m8", "Loop", false, kVirtual, "loop", "", ""});
    m_system.Set(devices, "m2", "s2");
    Start();
    Logic([&] {
      EXPECT_EQ(m_device->FilterList(), row.names);
      const auto mics = m_device->GetMicrophones();
      const bool listed = std::any_of(mics.begin(), mics.end(), [](const DeviceInfo& d) { return d.deviceId == "m8"; });
      // m8 must be listed exactly when its name is not among the names read, which ties the parsed
      // list to its effect.
      EXPECT_EQ(listed, std::find(row.names.begin(), row.names.end(), "Loop") == row.names.end());
      // A non-virtual device named in the list stays.
      EXPECT_TRUE(std::any_of(mics.begin(), mics.end(), [](const DeviceInfo& d) { return d.deviceId == "m2"; }));
    });
    EXPECT_EQ(m_log.Count({"[warning]", "device.filter_list ignored:"}) - warnings, row.fails ? 1 : 0);
    StopModule();
  }
}

// Raises each HID event on the fake manager as the SDK would and compares the signal that comes
// out, then does the same for the support and export results.
TEST_F(DeviceModuleTest, HidEventsBecomeSignals) {
  m_system.Set(Headset(), "m2", "s2");
  Start();
  Take();
  m_manager->Take();
  // The 4 is the talk id and must come through unchanged; redial is the one signal without it. The
  // value 42 matches no event: it is logged but raises nothing.
  const std::vector<std::pair<HidEvent, std::string>> rows = {
      {Accept, "accept(4)"}, {Terminate, "terminate(4)"}, {Unmute, "unmute(4)"}, {Mute, "mute(4)"},
      {Reject, "reject(4)"}, {Redial, "redial"},          {CallOut, "callOut(12#,4)"}, {Hold, "hold(4)"},
      {Resume, "resume(4)"}, {static_cast<HidEvent>(42), ""},
  };
  for (const auto& [event, expected] : rows) {
    m_manager->onHidEvent(4, event);
    // Waits for the log line and not for a signal, because the unknown event gives no signal to
    // wait for.
    ASSERT_TRUE(WaitUntil([&] { return m_log.Count({"Device hid event = [" + std::to_string(event) + "]"}) >= 1; }));
    EXPECT_EQ(Take(), expected.empty() ? Signals{} : Signals{expected}) << event;
  }
  // Ten events cause just three manager calls. The dialled number is read once, for the call-out,
  // and cleared after it has been read.
  EXPECT_EQ(m_manager->Take(), (Signals{"ClearDialNumber", "GetDialNumber", "ClearDialNumber"}));

  // The synchronous signals raised on another thread arrive on the logic executor.
  std::thread([this] {
    (*m_manager->onAecSupport)(true);
    (*m_manager->onAnsSupport)(false);
  }).join();
  // Unlike the two support signals above, this is called directly on the test thread, and its
  // handling is awaited through the log.
  m_manager->onLogExportResult(true);
  ASSERT_TRUE(WaitUntil([this] { return m_log.Count({"Device hid log export result  = [true]"}) == 1; }));
  auto seen = Take();
  // Sorted because these results do not all travel the same way, so their order is not part of the
  // contract.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Signals{"aec(true)", "bypass(false)", "logExport(true)"}));
}

// Calls each control function once or twice on the logic executor and compares the complete
// sequence of manager calls.
TEST_F(DeviceModuleTest, CallControlGoesToTheManagerAndNothingHappensWithoutOne) {
  m_system.Set(Headset(), "m2", "s2");
  Start();
  m_manager->Take();
  const ContactInfo contact{"Ann", "42"};
  Logic([&] {
    // Ending a talk stops the ring with an empty contact, clears the talking state and then the
    // dialled number. Starting one does the first two steps, but leaves the number alone.
    m_device->SetTalking(5, false);
    m_device->SetTalking(5, true);
    m_device->SetRing(3, contact);
    m_device->SetHold(3, true, contact);
    m_device->SetOutGoingCall(3, contact);
    m_device->UpdateContact(3, contact);
    m_device->SetEnterDial(3);
    m_device->SetRingBack(3);
    m_device->SetMuteLight(3, true);
    // True only because the recording manager answers true, so it shows that the question was
    // passed on.
    EXPECT_TRUE(m_device->IsMute());
    EXPECT_TRUE(m_device->GetEnableAec());
    EXPECT_TRUE(m_device->GetEnableBypass());
    EXPECT_TRUE(m_device->IsSupportMultiCall());
  });
  // The names differ between the layers: SetOutGoingCall becomes SetOutgoingCall, SetMuteLight
  // becomes SetMute, GetEnableAec asks IsSupportAec and GetEnableBypass asks IsSupportAns.
  EXPECT_EQ(m_manager->Take(),
            (Signals{"SetRing(5,false,,)", "SetTalking(5,false)", "ClearDialNumber", "SetRing(5,false,,)",
                     "SetTalking(5,true)", "SetRing(3,true,Ann,42)", "SetHold(3,true,Ann,42)",
                     "SetOutgoingCall(3,Ann,42)", "UpdateContact(3,Ann,42)", "SetEnterDial(3)", "SetRingBack(3)",
                     "SetMute(3,true)", "IsMute", "IsSupportAec", "IsSupportAns", "IsSupportMultiCall"}));
  EXPECT_EQ(m_log.Count({"SetMuteLight  talkId: [3],  [true]"}), 1);
  EXPECT_EQ(m_log.Count({"SetTalking talkId: [5], isTalking [false]"}), 1);
}

TEST_F(DeviceModuleTest, WithoutUsbSdkSupportTheManagerIsNeverMade) {
  // Set before the module is built and started, so that the manager's factory is not called at any
  // point.
  marl::base::profile::ProfileSet("audio.device.usbsdk_support", false);
  m_system.Set(Headset(), "m2", "s2");
  bool made = false;
  m_systemAudio = std::make_shared<FakeSystemAudio>(m_system);
  m_device = std::make_shared<DeviceImpl>(
      [&made] {
        made = true;
        return std::make_shared<RecordingManager>();
      },
      [this] { return m_systemAudio; });
  const int before = m_log.Count({"[marl.audio.device]", "RefreshDone"});
  Logic([this] {
    m_device->OnStart();
    // 5 system connections, 3 of the wrapper, 4 of the module's own block.
    EXPECT_EQ(m_device->ConnectionCount(), 12u);
    // Without a manager the queries answer false or an empty list instead of failing, so callers
    // need not check for one.
    EXPECT_FALSE(m_device->GetEnableAec());
    EXPECT_FALSE(m_device->GetEnableBypass());
    EXPECT_FALSE(m_device->IsMute());
    EXPECT_FALSE(m_device->IsSupportMultiCall());
    EXPECT_TRUE(m_device->GetAllCorvaneUsb().empty());
    EXPECT_FALSE(m_device->ExportHidLog());
  });
  EXPECT_FALSE(made);
  EXPECT_FALSE(DeviceImpl::HidLogFolder().Exists());
  // Lets the start-up refresh finish before the test ends, so that it does not overlap with the
  // teardown.
  ASSERT_TRUE(WaitUntil([&] { return m_log.Count({"[marl.audio.device]", "RefreshDone"}) > before; }));
}

TEST_F(DeviceModuleTest, SleepWakeRestartsAndVolumesAreForwarded) {
  m_system.Set(Headset(), "m2", "s2");
  Start();
  Take();
  m_manager->Take();
  // True raises nothing. The volume change that follows gives the test something to wait for, and
  // as it is then the only signal seen, the first event is shown to be silent.
  marl::base::platform::PlatformSleepWakeupEvent()(true);
  m_systemAudio->onSpkVolumeChanged(-12.0, -64.0, 0.0, false);
  // Looks at the list under its lock without emptying it, because Take below still needs the
  // entry.
  ASSERT_TRUE(WaitUntil([this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_seen.empty();
  }));
  EXPECT_EQ(Take(), (Signals{"spkVolume(-12,-64,0,false)"}));
  EXPECT_TRUE(m_manager->Take().empty());
  // False restarts the device for observers and reconnects the USB manager.
  marl::base::platform::PlatformSleepWakeupEvent()(false);
  ASSERT_TRUE(WaitUntil([this] { return !m_manager->Calls().empty(); }));
  EXPECT_EQ(Take(), (Signals{"restart"}));
  EXPECT_EQ(m_manager->Take(), (Signals{"Reconnect"}));
}

TEST_F(DeviceModuleTest, UsbAttachAndDetachAreForwardedAndReportedWhileRegistered) {
  auto devman = std::make_shared<beamora::testing::FakeDevman>();
  devman->Answer(marl::devman::RegisterStateUnregistered);
  // Added before Start, so that the module finds it when it makes its connections.
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::devman::Devman)), devman);
  m_system.Set(Headset(), "m2", "s2");
  Start();
  // The recording manager returns this list from GetAllDevices, which gives the full report
  // something to send.
  m_manager->devices = {UsbInfo{"u1", "model", "1.0", "mac", "sn"}};
  Take();

  // Not registered: forwarded, not reported.
  m_manager->onUsbDisconnect("u0");
  ASSERT_TRUE(WaitUntil([&] { return devman->Calls().size() >= 1; }));
  EXPECT_EQ(Take(), (Signals{"usbDisconnect(u0)"}));
  // The first query may be followed by further work, so the queues are emptied before checking
  // that no upload came after it.
  Settle();
  EXPECT_EQ(devman->Calls().size(), 1u);  // the state query only

  devman->Answer(marl::devman::RegisterStateRegistered);
  m_manager->onUsbConnect(UsbInfo{"u1", "model", "1.0", "mac", "sn"});
  // One query from the disconnect, then two uploads and two more state queries for this connect
  // make five.
  ASSERT_TRUE(WaitUntil([&] { return devman->Calls().size() >= 5; }));
  EXPECT_EQ(m_log.Count({"Corvane usb connect: u1"}), 1);
  std::vector<std::string> uploads;
  std::vector<marl::devman::UsbInfo> reported;
  for (const auto& call : devman->Calls()) {
    if (call.name != "GetRegisterState") uploads.push_back(call.name);
    if (call.name == "UploadAllUsbsInfo") {
      // The cast has to name the exact argument tuple of the call, here a single vector of the
      // device management's own UsbInfo type.
      reported = std::get<0>(std::any_cast<std::tuple<std::vector<marl::devman::UsbInfo>>>(call.arguments));
    }
  }
  // The two uploads may come in either order, so the names are sorted before comparing.
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (Signals{"UploadAllUsbsInfo", "UploadPlugUsbsInfo"}));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].sn, "sn");

  // A registration (state 0) sends the full list; another state nothing.
  const auto before = devman->Calls().size();
  devman->signals.onRegisterStateChanged(marl::devman::RegisterStateUnregistered);
  devman->signals.onRegisterStateChanged(marl::devman::RegisterStateRegistered);
  // One call more, not two: the unregistered state sends nothing, and the registered state brings
  // the upload without asking for the state again.
  ASSERT_TRUE(WaitUntil([&] { return devman->Calls().size() == before + 1; }));
  Settle();
  EXPECT_EQ(devman->Calls().back().name, "UploadAllUsbsInfo");
  EXPECT_EQ(devman->Calls().size(), before + 1);
}

TEST_F(DeviceModuleTest, FeedbackCollectsAndCleansTheDeviceLogForItsTypesOnly) {
  marl::base::profile::ProfileSet("audio.data_dump.support", true);
  // The process id in the folder name keeps test programs running side by side apart.
  const std::string work = (std::filesystem::temp_directory_path() / ("device_work_" + std::to_string(::getpid()))).string();
  const auto savedWork = marl::base::filesystem::GetAppWorkPath();
  marl::base::filesystem::SetAppWorkPath(work);
  auto feedback = std::make_shared<beamora::testing::FakeFeedback>();
  ModuleManager::GetInstance()->Add(std::type_index(typeid(marl::feedback::Feedback)), feedback);
  m_system.Set(Headset(), "m2", "s2");
  Start();
  m_manager->Take();
  // Read after the work path is set and after Start, so that it names the folder the running
  // module uses.
  const std::string folder = DeviceImpl::HidLogFolder().GetUtf8String();

  // Clean before any export: nothing removed.
  std::filesystem::create_directories(folder);
  // The folder made by hand survives, because cleaning does something only after the module has
  // exported a log itself.
  Logic([this] { m_device->CleanHidLog(); });
  EXPECT_TRUE(std::filesystem::exists(folder));

  marl::feedback::Info2 bug;
  bug.type = marl::feedback::FeedbackTypeBug;
  // A feedback of another type still gets an answer, a single empty text, and the manager is not
  // asked to export.
  EXPECT_EQ(feedback->signals.onDumpCollect(bug), (std::vector<std::string>{""}));
  EXPECT_EQ(m_manager->Take(), Signals{});

  marl::feedback::Info2 audio;
  audio.type = marl::feedback::FeedbackTypeAudio;
  EXPECT_EQ(feedback->signals.onDumpCollect(audio), (std::vector<std::string>{folder}));
  EXPECT_EQ(m_manager->Take(), (Signals{"ExportDevLog(" + folder + ")"}));
  // The recording manager writes no file of its own, so the test supplies one; cleaning has to
  // remove a folder that is not empty.
  std::ofstream(folder + "/device.log") << "x";
  feedback->signals.onDumpCleanup(bug);
  // Gives a cleanup that might have been queued for the wrong type its chance to run before the
  // folder is checked.
  Settle();
  EXPECT_TRUE(std::filesystem::exists(folder));
  feedback->signals.onDumpCleanup(audio);
  // The removal happens after the signal has returned, so it is waited for.
  ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(folder); }));

  // A refused export answers nothing.
  m_manager->exportResult = false;
  EXPECT_EQ(feedback->signals.onDumpCollect(audio), (std::vector<std::string>{""}));
  // The module is stopped while its folder path is still valid; only then are the work path
  // restored and the folder deleted.
  StopModule();
  marl::base::filesystem::SetAppWorkPath(savedWork.GetUtf8String());
  std::filesystem::remove_all(work);
}

TEST_F(DeviceModuleTest, StopDropsEveryConnectionAndStopsItsParts) {
  m_system.Set(Headset(), "m2", "s2");
  Start();
  Take();
  Logic([this] {
    // The 12 connections of the case without USB SDK support, plus 6 more that come with the
    // manager.
    EXPECT_EQ(m_device->ConnectionCount(), 18u);  // no device management
    m_device->OnStop();
    // Checked in the same task as OnStop: the connections are gone when it returns, not at some
    // later point.
    EXPECT_EQ(m_device->ConnectionCount(), 0u);
  });
  EXPECT_EQ(m_manager->Calls().back(), "OnStop");
  EXPECT_EQ(m_systemAudio->Calls().back(), "OnStop");
  // The fixture still holds both parts, so raising their signals after the stop is valid; they
  // just have nobody listening.
  m_manager->onHidEvent(1, Accept);
  m_systemAudio->onSpkVolumeChanged(-1.0, -96.0, 0.0, true);
  EXPECT_TRUE(Take().empty());
  // With the pointer empty, TearDown does not call OnStop a second time.
  m_device.reset();
}

TEST(HidDeviceManager, InitAlwaysSucceedsOnceClaimedAndUninitReleases) {
  // Created outside the inner scope so that it also catches what the manager logs while being
  // destroyed.
  LogCapture log;
  {
    HidDeviceManager manager;
    EXPECT_FALSE(manager.IsInited());
    EXPECT_TRUE(manager.Init());
    // A second Init on a claimed manager succeeds as well, but does not create the shared memory
    // again, as the counts below show.
    EXPECT_TRUE(manager.Init());
    EXPECT_TRUE(manager.IsInited());
    EXPECT_TRUE(manager.Uninit());
    EXPECT_FALSE(manager.IsInited());
  }
  // Logged once per Init, so twice, while the check for another app and the creation happen once.
  EXPECT_EQ(log.Count({"[marl.audio.usbsdk]", "Hid share memory init"}), 2);
  EXPECT_EQ(log.Count({"HidDeviceManager: other app is not using hid"}), 1);
  EXPECT_EQ(log.Count({"ShareMemory create, name = [90c09dc9-e8f9-9364-37f5-0135cd7a8259] size= [10]"}), 1);
  // Uninit and the destructor together release the memory only once.
  EXPECT_EQ(log.Count({"ShareMemory remove"}), 1);
  EXPECT_EQ(log.Count({"ShareMemory delete"}), 1);
}

}  // namespace
