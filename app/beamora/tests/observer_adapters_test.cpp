// The observer adapters: a call from a framework thread writes its exact
// line and reaches a receiver on the UI thread once, queued, with its values.

// The framework headers name parameters "signals": before any Qt header.
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "marl/byod/byod_sync_api.h"
#include "pairing/cast_connect_observer.h"
#include "pairing/discovery_observer.h"
#include "pairing/dpx_device_observer.h"
#include "pairing/ultrasound_observer.h"
#include "projection/byod_observer.h"
#include "projection/cast_observer.h"
#include "projection/video_observer.h"
#include "projection/virtual_display_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"

namespace {

using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

// What the receiver saw, each entry with whether it ran on the UI thread.
class Received {
 public:
  // Runs on whichever thread delivers the signal, hence the lock. A delivery on the wrong thread
  // changes the text itself, for example to "SignalConnected (off the UI thread)", so the plain
  // comparison of entries in the tests also checks the thread.
  void Add(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(text + (QThread::currentThread() == qApp->thread() ? "" : " (off the UI thread)"));
  }
  // Returns a copy made under the lock, so a caller can poll or compare it while another thread is
  // still adding.
  std::vector<std::string> Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }

 private:
  // Mutable so that the const Entries() can lock it.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

using Connector = std::function<QMetaObject::Connection(QObject* context, Received& received)>;

// One call on an adapter and everything it may cause. The line and the signal are expected
// separately, because some calls give only one of them and some give neither.
struct AdapterRow {
  const char* name;
  // Runs on a thread of its own, so it must bring its data along: the rows capture only the
  // adapter pointer and build their records inside the lambda.
  std::function<void()> call;
  // Compared only when a line is expected; in a silent row it has no effect.
  const char* tag;
  const char* line;     // empty: no line at all
  // The receiver's full text: the signal's name followed by its values, in the form that the row's
  // connector produces.
  const char* signal;   // empty: no signal
  // Used by the other rows' runs too, not just by its own, so that a signal set off by the wrong
  // call is noticed.
  Connector connect;
};

// Builds a connector that turns a signal's arguments into text with slot and files the text in
// received. The queued connection posts the call to the thread of the context object even if the
// signal is emitted elsewhere, which requires argument types that Qt's meta-type system knows.
template <typename Sender, typename Signal, typename Slot>
Connector Queued(Sender* sender, Signal signal, Slot slot) {
  // The sender, signal and slot are copied into the connector, so it can outlive the call to
  // Queued. The receiver comes in only when connecting.
  return [sender, signal, slot](QObject* context, Received& received) {
    // The inner lambda takes all the signal's arguments by value and passes them on, so slot needs
    // one parameter for each of them. It refers to received, which must therefore live until the
    // connection is cut or the context object is gone.
    return QObject::connect(
        sender, signal, context, [slot, &received](auto... args) { received.Add(slot(args...)); },
        Qt::QueuedConnection);
  };
}

// Booleans and plain enums convert to int by themselves, so true gives "1" and ConStateConnected
// gives "2". The video enums are cast by their row first.
std::string N(int value) { return std::to_string(value); }

// Builds the whole table anew on each call. Two tables are interchangeable, since they point at
// the same single adapters, and the main test relies on this when it takes calls from one table
// and connectors from another.
std::vector<AdapterRow> Rows() {
  using marl::cast::CastState;
  using marl::cast::ConnectionState;
  // Only raw pointers are kept, here and in the lambdas. They stay usable because the adapters are
  // single instances that live on after the returned smart pointer is gone.
  CastObserver* cast = CastObserver::GetInstance().get();
  CastConnectObserver* connect = CastConnectObserver::GetInstance().get();
  VirtualDisplayObserver* display = VirtualDisplayObserver::GetInstance().get();
  VideoObserver* video = VideoObserver::GetInstance().get();
  // The library has an interface of the same name in marl::byod, which the using directive below
  // brings in. From there on the plain name would be ambiguous, so the rows write ::ByodObserver
  // for the adapter.
  ByodObserver* byod = ::ByodObserver::GetInstance().get();
  DiscoveryObserver* discovery = ::DiscoveryObserver::GetInstance().get();
  UltrasoundObserver* sound = ::UltrasoundObserver::GetInstance().get();
  DpxDeviceObserver* pod = DpxDeviceObserver::GetInstance().get();
  // For rows that expect no signal. It returns an empty connection, which QObject::disconnect()
  // accepts and ignores, so the test can treat these rows like the others.
  const auto none = [](QObject*, Received&) { return QMetaObject::Connection(); };
  using namespace marl::byod;
  // The values differ between similar calls so that a mix-up shows: the four capture and reject
  // calls use the ids 11, 12, 13 and 14, and each id must turn up in both the line and the signal.
  // A signal may have a connector in one row only. With two, one emission would be recorded twice
  // and the row would fail.
  return {
      {"cast state", [cast] { cast->onCastStateChanged(static_cast<CastState>(3)); }, "ProjectionShareLogic",
       "CastObserver OnCastStateChanged state : 3", "SignalCastStateChanged 3",
       Queued(cast, &CastObserver::SignalCastStateChanged,
              [](CastState s) { return "SignalCastStateChanged " + N(s); })},
      {"connection state", [cast] { cast->onConnectionStateChanged(marl::cast::ConStateConnected); },
       "ProjectionShareLogic", "CastObserver OnConnectionStateChanged state : 2", "SignalConnectionStateChanged 2",
       Queued(cast, &CastObserver::SignalConnectionStateChanged,
              [](ConnectionState s) { return "SignalConnectionStateChanged " + N(s); })},
      {"action request", [cast] { cast->onCastActionRequest(true); }, "ProjectionShareLogic",
       "CastObserver OnCastActionRequest start : 1", "SignalCastActionRequest 1",
       Queued(cast, &CastObserver::SignalCastActionRequest,
              [](bool start) { return "SignalCastActionRequest " + N(start); })},
      {"start capture", [cast] { cast->onCastStartVideoCapture(11); }, "ProjectionShareLogic",
       "CastObserver OnCastStartVideoCapture castId : 11", "SignalStartVideoIdCapture 11",
       Queued(cast, &CastObserver::SignalStartVideoIdCapture,
              [](int32_t id) { return "SignalStartVideoIdCapture " + N(id); })},
      {"restart capture", [cast] { cast->onCastRestartVideoCapture(12); }, "ProjectionShareLogic",
       "CastObserver OnCastRestartVideoCapture castId : 12", "SignalCastRestartVideoCapture 12",
       Queued(cast, &CastObserver::SignalCastRestartVideoCapture,
              [](int32_t id) { return "SignalCastRestartVideoCapture " + N(id); })},
      {"reject", [cast] { cast->onCastReject(13); }, "ProjectionShareLogic", "CastObserver OnCastReject castId : 13",
       "SignalCastReject 13",
       Queued(cast, &CastObserver::SignalCastReject, [](int32_t id) { return "SignalCastReject " + N(id); })},
      {"stop capture", [cast] { cast->onCastStopVideoCapture(14); }, "ProjectionShareLogic",
       "CastObserver OnCastStopVideoCapture castId : 14", "SignalCastStopVideoCapture 14",
       Queued(cast, &CastObserver::SignalCastStopVideoCapture,
              [](int32_t id) { return "SignalCastStopVideoCapture " + N(id); })},
      {"cast request", [cast] { cast->onCastRequest(); }, "ProjectionShareLogic", "CastObserver OnCastRequest",
       "SignalCastRequest", Queued(cast, &CastObserver::SignalCastRequest, [] { return std::string("SignalCastRequest"); })},
      {"host info", [cast] { cast->onHostInfoChanged(); }, "ProjectionShareLogic", "CastObserver OnHostInfoChanged",
       "SignalHostInfoChanged",
       Queued(cast, &CastObserver::SignalHostInfoChanged, [] { return std::string("SignalHostInfoChanged"); })},
      {"connection state 2: a line only",
       [cast] {
         // The arguments 2, 1 and true must appear in the line as "state:2 type:1 bMainActive:1".
         // That no signal follows is a real check, because the connectors of the other rows are
         // listening during this call.
         cast->onConnectionStateChanged2(marl::cast::ConStateConnected, static_cast<marl::cast::ProtocolType>(1),
                                         true);
       },
       "ProjectionShareLogic", "CastObserver OnConnectionStateChanged2, state:2 type:1 bMainActive:1", "", none},
      {"driver install state",
       [display] { display->onDriverInstallState(static_cast<marl::virtual_display::DriverInstallState>(2), true); },
       "ProjectionShareLogic", "VirtualDisplayObserver OnDriverInstallState change: 2 success : 1",
       "SignalDriverInstallState 2 1",
       Queued(display, &VirtualDisplayObserver::SignalDriverInstallState,
              [](marl::virtual_display::DriverInstallState s, bool ok) {
                // State 2 with success true gives "2 1", so the order of the two arguments is
                // checked as well.
                return "SignalDriverInstallState " + N(s) + " " + N(ok);
              })},
      {"driver reboot", [display] { display->onDriverNeedReboot(); }, "ProjectionShareLogic",
       "VirtualDisplayObserver OnDriverNeedReboot", "SignalDriverNeedReboot",
       Queued(display, &VirtualDisplayObserver::SignalDriverNeedReboot,
              [] { return std::string("SignalDriverNeedReboot"); })},
      // An event value no receiver knows arrives unchanged.
      {"video event",
       [video] {
         // The line and the signal must both carry 5, 1, 1 and 987. The last number is forced into
         // the enum by the cast.
         video->onVideoEvent(5, marl::video::VideoType::Share, marl::video::MediaDirection::Send,
                             static_cast<marl::video::VideoEvent>(987));
       },
       "VideoLogic", "[call video][OnVideoEvent][callId : 5, type: 1, direction: 1, event:987]",
       "SignalOnVideoEvent 5 1 1 987",
       Queued(video, &VideoObserver::SignalOnVideoEvent,
              [](int32_t talk, marl::video::VideoType t, marl::video::MediaDirection d, marl::video::VideoEvent e) {
                // The enums are converted to int explicitly here, so that N can print them.
                return "SignalOnVideoEvent " + N(talk) + " " + N(static_cast<int>(t)) + " " +
                       N(static_cast<int>(d)) + " " + N(static_cast<int>(e));
              })},
      {"wifi request: the SSID only in the line, the whole record in the signal",
       [connect] { connect->onRequestConnectionWifiInfo({"Café Ω", "pass-phrase-1", true}); }, "CastConnectLogic",
       "CastConnectObserver OnRequestConnectionWifiInfo ssid Café Ω", "SignalRequestConnectionWifiInfo Café Ω pass-phrase-1 1",
       Queued(connect, &CastConnectObserver::SignalRequestConnectionWifiInfo,
              [](marl::cast_connect::WifiInfo info) {
                // The password is printed on purpose: the receiver must get it, while the test
                // makes sure that it stays out of the log line.
                return "SignalRequestConnectionWifiInfo " + info.ssid + " " + info.password + " " + N(info.flag);
              })},
      {"LED request: silent", [connect] { connect->onRequestLedModeChanged(marl::cast_connect::PairSuccess); },
       "CastConnectLogic", "", "", none},
      {"task finish", [connect] { connect->onNotifyConnectTaskFinish(false); }, "CastConnectLogic",
       "CastConnectObserver NotifyConnectTaskFinish: 0", "SignalConnectTaskFinish 0",
       Queued(connect, &CastConnectObserver::SignalConnectTaskFinish,
              [](bool ok) { return "SignalConnectTaskFinish " + N(ok); })},
      {"connecting", [connect] { connect->onConnecting(static_cast<marl::cast_connect::ConnectingState>(1)); },
       "CastConnectLogic", "CastConnectObserver OnConnecting state [1]", "SignalConnecting 1",
       Queued(connect, &CastConnectObserver::SignalConnecting,
              [](marl::cast_connect::ConnectingState s) { return "SignalConnecting " + N(s); })},
      {"connected", [connect] { connect->onConnected(); }, "CastConnectLogic", "CastConnectObserver OnConnected",
       "SignalConnected",
       Queued(connect, &CastConnectObserver::SignalConnected, [] { return std::string("SignalConnected"); })},
      {"auth error", [connect] { connect->onAuthError(902612); }, "CastConnectLogic",
       "CastConnectObserver OnAuthError errorCode [902612]", "SignalAuthError 902612",
       Queued(connect, &CastConnectObserver::SignalAuthError,
              [](int32_t code) { return "SignalAuthError " + N(code); })},
      {"byod available", [byod] { byod->onByodAvailable(true); }, "ProjectionShareLogic",
       "ByodAvailable available: 1", "SignalByodAvailable 1",
       Queued(byod, &::ByodObserver::SignalByodAvailable, [](bool on) { return "SignalByodAvailable " + N(on); })},
      // The vector type is not registered: only a direct receiver sees it,
      // on the caller's thread.
      {"byod host capability",
       [byod] {
         ByodHostCapability host;
         host.ip = "127.0.0.5";
         host.audio.port = 5004;
         byod->onByodHostCapability({host, {}});
       },
       "ProjectionShareLogic", "OnByodHostCapability ByodHostCapability Change",
       "SignalByodHostCapability 2 127.0.0.5 5004 (off the UI thread)",
       [byod](QObject* context, Received& received) {
         // A direct connection runs the receiver inside the emitting call, so nothing has to be
         // queued. The price is the wrong thread, which is why this row expects the "(off the UI
         // thread)" ending. The entry is already there when the calling thread has been joined.
         return QObject::connect(
             byod, &::ByodObserver::SignalByodHostCapability, context,
             [&received](std::vector<ByodHostCapability> hosts) {
               // Reading the first record needs a list that is not empty; the row passes two.
               received.Add("SignalByodHostCapability " + N(static_cast<int>(hosts.size())) + " " + hosts[0].ip + " " +
                            N(hosts[0].audio.port));
             },
             Qt::DirectConnection);
       }},
      {"byod state: ignored", [byod] { byod->onByodState(ByodStateOn); }, "ProjectionShareLogic", "", "", none},
      {"byod capability: the record copied",
       [byod] {
         // The record is local to the call and is gone before the queued receiver runs, so the
         // values can arrive only if the signal carries its own copy.
         ByodCapability capability;
         capability.hostIp = "127.0.0.6";
         // Only the camera is set to available. The microphone flag keeps its default and is
         // expected as 0, which gives the "1 0" in the signal text and tells the two flags apart.
         capability.cameraAvailable = true;
         capability.micName = "Room Mic";
         capability.status.spkVol = 40;
         byod->onByodCapability(capability);
       },
       "ProjectionShareLogic", "ByodCapability status change", "SignalByodCapability 127.0.0.6 1 0 Room Mic 40",
       Queued(byod, &::ByodObserver::SignalByodCapability,
              [](ByodCapability c) {
                // Fields from several places in the record are printed, the nested status among
                // them, so a partial copy would show.
                return "SignalByodCapability " + c.hostIp + " " + N(c.cameraAvailable) + " " + N(c.micAvailable) +
                       " " + c.micName + " " + N(c.status.spkVol);
              })},
      {"byod status info",
       [byod] {
         // The camera's mute flag is left at its default, so the expected "0 1 70" tells it apart
         // from the microphone's flag.
         ByodStatusInfo status;
         status.micMute = true;
         status.micVol = 70;
         byod->onByodStatusInfoChanged(status);
       },
       "ProjectionShareLogic", "ByodStatusInfoChanged status change", "SignalByodStatusInfoChanged 0 1 70",
       Queued(byod, &::ByodObserver::SignalByodStatusInfoChanged,
              [](ByodStatusInfo s) {
                return "SignalByodStatusInfoChanged " + N(s.cameraMute) + " " + N(s.micMute) + " " + N(s.micVol);
              })},
      {"byod camera driver install", [byod] { byod->onDriverInstallState(InstallFinished, false); },
       "ProjectionShareLogic", "ByodByodState OnDriverInstallState change: 2 success : 0",
       "SignalOnDriverInstallState 2 0",
       Queued(byod, &::ByodObserver::SignalOnDriverInstallState,
              [](DriverInstallState s, bool ok) { return "SignalOnDriverInstallState " + N(s) + " " + N(ok); })},
      {"byod talk id: ignored", [byod] { byod->onAudioTalkIdChanged(7); }, "ProjectionShareLogic", "", "", none},
      {"byod state ex: the line without the cause, the signal with it",
       [byod] { byod->onByodStateEx(ByodStateBusy, ByodErrorHdmiIn); }, "ProjectionShareLogic",
       "ByodByodState status change: 5", "SignalByodStateEx 5 6",
       Queued(byod, &::ByodObserver::SignalByodStateEx,
              [](ByodState s, ByodErrorState cause) { return "SignalByodStateEx " + N(s) + " " + N(cause); })},
      {"byod audio driver install", [byod] { byod->onAudioDriverInstallState(Installing, true); },
       "ProjectionShareLogic", "ByodByodState OnAudioDriverInstallState change: 1 success : 1",
       "SignalOnAudioDriverInstallState 1 1",
       Queued(byod, &::ByodObserver::SignalOnAudioDriverInstallState,
              [](DriverInstallState s, bool ok) { return "SignalOnAudioDriverInstallState " + N(s) + " " + N(ok); })},
      {"byod connect state: ignored", [byod] { byod->onByodConnectState(ConnectServerConnected, 3); },
       "ProjectionShareLogic", "", "", none},
      {"byod available state", [byod] { byod->onByodAvailableState(AvailableCapabilityTimeout); },
       "ProjectionShareLogic", "OnByodAvailableState  state: 5", "SignalByodAvailableState 5",
       Queued(byod, &::ByodObserver::SignalByodAvailableState,
              [](ByodAvailableState s) { return "SignalByodAvailableState " + N(s); })},
      {"byod driver reboot", [byod] { byod->onDriverNeedReboot(); }, "ProjectionShareLogic",
       "ByodObserver OnDriverNeedReboot", "SignalDriverNeedReboot",
       Queued(byod, &::ByodObserver::SignalDriverNeedReboot, [] { return std::string("SignalDriverNeedReboot"); })},
      {"discovery finish: the code in the line only", [discovery] { discovery->onDeviceDiscoveryFinish(900408, "x"); },
       "DiscoveryLogic", "DiscoveryObserver OnDeviceDiscoveryFinish: 900408", "SignalOnDeviceDiscoveryFinish",
       Queued(discovery, &::DiscoveryObserver::SignalOnDeviceDiscoveryFinish,
              [] { return std::string("SignalOnDeviceDiscoveryFinish"); })},
      {"discovery device info", [discovery] { discovery->onDeviceInfoUpdate(); }, "DiscoveryLogic",
       "DiscoveryObserver OnDeviceInfoUpdate", "SignalOnDeviceInfoUpdate",
       Queued(discovery, &::DiscoveryObserver::SignalOnDeviceInfoUpdate,
              [] { return std::string("SignalOnDeviceInfoUpdate"); })},
      {"discovery info list: nothing", [discovery] { discovery->onDeviceDiscoveryInfoUpdate({{"Room", "127.0.0.1", "aa", 1, 0, 0}}); },
       "DiscoveryLogic", "", "", none},
      {"ultrasound detect finish", [sound] { sound->onUltrasoundDetectFinish(900200, "x"); }, "DiscoveryLogic",
       "UltrasoundObserver OnUltrasoundDetectFinish: 900200", "SignalOnUltrasoundDetectFinish",
       Queued(sound, &::UltrasoundObserver::SignalOnUltrasoundDetectFinish,
              [] { return std::string("SignalOnUltrasoundDetectFinish"); })},
      {"ultrasound share info: a signal without a line", [sound] { sound->onShareDeviceInfoUpdate(); },
       "DiscoveryLogic", "", "SignalOnShareDeviceInfoUpdate",
       Queued(sound, &::UltrasoundObserver::SignalOnShareDeviceInfoUpdate,
              [] { return std::string("SignalOnShareDeviceInfoUpdate"); })},
      {"ultrasound detect info: a signal without a line", [sound] { sound->onDetectInfoUpdate(); }, "DiscoveryLogic",
       "", "SignalOnDetectInfoUpdate",
       Queued(sound, &::UltrasoundObserver::SignalOnDetectInfoUpdate,
              [] { return std::string("SignalOnDetectInfoUpdate"); })},
      {"ultrasound retry", [sound] { sound->onRetryDetect(); }, "DiscoveryLogic", "UltrasoundObserver OnRetryDetect",
       "SignalOnRetryDetect",
       Queued(sound, &::UltrasoundObserver::SignalOnRetryDetect, [] { return std::string("SignalOnRetryDetect"); })},
      {"pod device changed", [pod] { pod->onDeviceChanged(); }, "ProjectionShareLogic",
       "DpxDeviceObserver OnDeviceChanged", "SignalOnDeviceChanged",
       Queued(pod, &DpxDeviceObserver::SignalOnDeviceChanged, [] { return std::string("SignalOnDeviceChanged"); })},
      {"pod connection state", [pod] { pod->onConnectionStateChanged(marl::dpx_device::ConStateConnected); },
       "ProjectionShareLogic", "DpxDeviceObserver OnConnectionStateChanged state: 2", "SignalConnectionStateChanged 2",
       Queued(pod, &DpxDeviceObserver::SignalConnectionStateChanged,
              [](marl::dpx_device::ConnectionState s) { return "SignalConnectionStateChanged " + N(s); })},
      {"pod wifi request: channel and SSID in the line, the password only in the signal",
       [pod] {
         // The frequency and the channel get different numbers, 5180 and 36. The line may show
         // only the channel, while the signal must carry both, in that order.
         marl::dpx_device::DpxWifiInfo info;
         info.iFreq = 5180;
         info.iChannel = 36;
         info.strSsid = "Café Ω";
         info.strPassword = "pass-phrase-1";
         pod->onRequestConnectionWifiInfo(info);
       },
       "ProjectionShareLogic", "DpxDeviceObserver OnRequestConnectionWifiInfo channel: 36,ssid Café Ω",
       "SignalRequestConnectionWifiInfo 5180 36 Café Ω pass-phrase-1",
       Queued(pod, &DpxDeviceObserver::SignalRequestConnectionWifiInfo,
              [](marl::dpx_device::DpxWifiInfo i) {
                // All four values set by the call are printed, so a field lost on the way to the
                // receiver fails the row.
                return "SignalRequestConnectionWifiInfo " + N(i.iFreq) + " " + N(i.iChannel) + " " + i.strSsid + " " +
                       i.strPassword;
              })},
      {"pod host site name", [pod] { pod->onHostSiteNameChanged(); }, "ProjectionShareLogic",
       "DpxDeviceObserver OnHostSiteNameChanged", "SignalHostSiteNameChanged",
       Queued(pod, &DpxDeviceObserver::SignalHostSiteNameChanged,
              [] { return std::string("SignalHostSiteNameChanged"); })},
      {"pod work mode: the mode only in the signal",
       [pod] { pod->onDetectWorkModeChanged(marl::dpx_device::DetectModeDaemon); }, "ProjectionShareLogic",
       "DpxDeviceObserver OnDetectWorkModeChanged", "SignalDetectWorkModeChanged 1",
       Queued(pod, &DpxDeviceObserver::SignalDetectWorkModeChanged,
              [](marl::dpx_device::DetectWorkMode m) { return "SignalDetectWorkModeChanged " + N(m); })},
      {"pod DP support", [pod] { pod->onDpSupportStateChanged(true); }, "ProjectionShareLogic",
       "DpxDeviceObserver OnDpSupportStateChanged support:1", "SignalDpSupportStateChanged 1",
       Queued(pod, &DpxDeviceObserver::SignalDpSupportStateChanged,
              [](bool on) { return "SignalDpSupportStateChanged " + N(on); })},
  };
}

// Runs the table one row at a time. Each row gets its own log capture and receiver, listens to the
// signals of all rows, makes its call on a separate thread and then compares the complete set of
// entries and lines, so surplus output fails as surely as missing output.
TEST(ObserverAdapters, AFrameworkThreadCallIsOneLineAndOneQueuedSignalOnTheUiThread) {
  for (const auto& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Started before the call and renewed for each row, so it holds the lines of this call alone.
    UiLogCapture log;
    // Declared before the context object and therefore destroyed after it. If an assertion leaves
    // the test early, the context object still cuts the connections while the receiver they refer
    // to exists.
    Received received;
    QObject context;
    // Every signal of every adapter: only the row's own may arrive.
    std::vector<QMetaObject::Connection> all;
    // The connections are kept because the adapters outlive the row. Left in place, they would go
    // on delivering into the next rows.
    for (const auto& other : Rows()) all.push_back(other.connect(&context, received));
    // A plain standard thread plays the part of the framework's thread, so a receiver that ran
    // directly would be off the UI thread.
    std::thread caller(row.call);
    // After the join the call has returned, so whatever it queued itself is already waiting in the
    // UI thread's event queue.
    caller.join();
    const std::string expected = row.signal;
    // Only a row with a signal has something to wait for. The others go straight on to processing
    // the queue, where an unexpected signal would come out.
    if (!expected.empty()) {
      ASSERT_TRUE(WaitUntilUi([&] { return !received.Entries().empty(); }));
    }
    // Anything else queued by the call has been delivered by now.
    QCoreApplication::processEvents();
    // Comparing the whole list catches a missing, doubled or foreign signal, a wrong value and a
    // wrong thread in one step.
    EXPECT_EQ(received.Entries(), expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    const auto lines = log.Lines();
    if (std::string(row.line).empty()) {
      // Reading the first line in the message is fine: the message is built only when the check
      // fails, and then there is at least one line.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      // Stops the test if the count is wrong, because the checks below read the first line.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, marlui::log::kInfo);
      EXPECT_EQ(lines[0].tag, row.tag);
      EXPECT_EQ(lines[0].text, row.line);
      // Guards the table as well as the adapters: a row whose expected line contained the password
      // would pass the comparison above but fail here.
      EXPECT_EQ(lines[0].text.find("pass-phrase-1"), std::string::npos);
    }
    // The empty connections of the rows without a signal are simply ignored here.
    for (const auto& connection : all) QObject::disconnect(connection);
  }
}

// Checks what others rely on without calling an event: a single instance for each adapter,
// interfaces found by name, argument types known to Qt, and the exact signal tables.
TEST(ObserverAdapters, OneInstanceEachAnsweringItsInterfaceName) {
  // Two smart pointers are equal when they hold the same object, so this fails if a call creates a
  // new one.
  EXPECT_EQ(CastObserver::GetInstance(), CastObserver::GetInstance());
  EXPECT_EQ(CastConnectObserver::GetInstance(), CastConnectObserver::GetInstance());
  EXPECT_EQ(VirtualDisplayObserver::GetInstance(), VirtualDisplayObserver::GetInstance());
  EXPECT_EQ(VideoObserver::GetInstance(), VideoObserver::GetInstance());
  // An adapter held by a smart pointer must have no parent, since a QObject parent would delete it
  // a second time.
  EXPECT_EQ(CastObserver::GetInstance()->parent(), nullptr);
  // The lookup goes by the interface's name as a string, namespace included, so renaming it on one
  // side only makes the result null.
  EXPECT_NE(CastObserver::GetInstance()->qt_metacast("marl::cast::CastEventObserver"), nullptr);
  EXPECT_NE(CastConnectObserver::GetInstance()->qt_metacast("marl::cast_connect::CastConnectEventObserver"), nullptr);
  EXPECT_NE(VirtualDisplayObserver::GetInstance()->qt_metacast("marl::virtual_display::VirtualDisplayEventObserver"),
            nullptr);
  EXPECT_NE(VideoObserver::GetInstance()->qt_metacast("marl::video::VideoObserver"), nullptr);
  EXPECT_EQ(::ByodObserver::GetInstance(), ::ByodObserver::GetInstance());
  EXPECT_EQ(::ByodObserver::GetInstance()->parent(), nullptr);
  // The interface is a further base class, so its address can differ from that of the adapter
  // object. The result is an untyped pointer that nobody adjusts later, so it is compared with the
  // address gained by casting to the interface first.
  EXPECT_EQ(::ByodObserver::GetInstance()->qt_metacast("marl::byod::ByodObserver"),
            static_cast<void*>(static_cast<marl::byod::ByodObserver*>(::ByodObserver::GetInstance().get())));
  // What queued receivers carry, under the library's names; the vector not.
  for (const char* type : {"marl::byod::ByodHostCapability", "marl::byod::ByodStatusInfo", "marl::byod::ByodCapability",
                           "marl::byod::ByodState", "marl::byod::ByodErrorState", "marl::byod::DriverInstallState",
                           "marl::byod::ByodAvailableState"}) {
    // The lookup needs the exact spelling. A type registered only under its short name, without
    // marl::byod, would come back as unknown.
    EXPECT_NE(QMetaType::type(type), QMetaType::UnknownType) << type;
  }
  // The signal tables in their declared order.
  const QMetaObject& meta = CastObserver::staticMetaObject;
  std::vector<std::string> names;
  // Starting at the offset leaves out the methods inherited from QObject, such as destroyed and
  // deleteLater.
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    // Only signals are collected here, so other methods in the class's own table would not disturb
    // the comparison.
    if (meta.method(i).methodType() == QMetaMethod::Signal) names.push_back(meta.method(i).name().toStdString());
  }
  // The order counts too: moving a signal in the class declaration changes its index and fails
  // this check.
  EXPECT_EQ(names, (std::vector<std::string>{"SignalConnectionStateChanged", "SignalCastStateChanged",
                                             "SignalStartVideoIdCapture", "SignalCastActionRequest",
                                             "SignalCastRestartVideoCapture", "SignalCastReject",
                                             "SignalCastStopVideoCapture", "SignalCastRequest",
                                             "SignalHostInfoChanged"}));
  // The same list is filled again for the next class, so the old names have to go first.
  names.clear();
  const QMetaObject& connectMeta = CastConnectObserver::staticMetaObject;
  // There is no filter for signals this time. The names must be the class's entire own method
  // table, so an added slot or invokable method fails the comparison as well.
  for (int i = connectMeta.methodOffset(); i < connectMeta.methodCount(); ++i) {
    names.push_back(connectMeta.method(i).name().toStdString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SignalRequestConnectionWifiInfo", "SignalConnectTaskFinish",
                                             "SignalConnected", "SignalAuthError", "SignalConnecting"}));
  names.clear();
  const QMetaObject& byodMeta = ByodObserver::staticMetaObject;
  // Unfiltered like the previous table, so these nine signals must be all that the adapter itself
  // declares to Qt.
  for (int i = byodMeta.methodOffset(); i < byodMeta.methodCount(); ++i) {
    names.push_back(byodMeta.method(i).name().toStdString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SignalByodAvailable", "SignalByodHostCapability", "SignalByodCapability",
                                             "SignalByodStatusInfoChanged", "SignalOnDriverInstallState",
                                             "SignalByodStateEx", "SignalOnAudioDriverInstallState",
                                             "SignalByodAvailableState", "SignalDriverNeedReboot"}));
  // The discovery, ultrasound and pod device adapters: one instance each,
  // no parent, the interface under its qualified name, signals in table order.
  const auto signalNames = [](const QMetaObject& m) {
    std::vector<std::string> out;
    for (int i = m.methodOffset(); i < m.methodCount(); ++i) out.push_back(m.method(i).name().toStdString());
    return out;
  };
  EXPECT_EQ(::DiscoveryObserver::GetInstance(), ::DiscoveryObserver::GetInstance());
  EXPECT_EQ(::UltrasoundObserver::GetInstance(), ::UltrasoundObserver::GetInstance());
  EXPECT_EQ(DpxDeviceObserver::GetInstance(), DpxDeviceObserver::GetInstance());
  EXPECT_EQ(::DiscoveryObserver::GetInstance()->parent(), nullptr);
  EXPECT_EQ(::UltrasoundObserver::GetInstance()->parent(), nullptr);
  EXPECT_EQ(DpxDeviceObserver::GetInstance()->parent(), nullptr);
  // As with the BYOD adapter, the untyped result must be the address of the interface part, not
  // merely some pointer that is not null.
  EXPECT_EQ(::DiscoveryObserver::GetInstance()->qt_metacast("marl::cast_transfer::DiscoveryObserver"),
            static_cast<void*>(
                static_cast<marl::cast_transfer::DiscoveryObserver*>(::DiscoveryObserver::GetInstance().get())));
  EXPECT_EQ(::UltrasoundObserver::GetInstance()->qt_metacast("marl::ultrasound::UltrasoundObserver"),
            static_cast<void*>(
                static_cast<marl::ultrasound::UltrasoundObserver*>(::UltrasoundObserver::GetInstance().get())));
  EXPECT_EQ(DpxDeviceObserver::GetInstance()->qt_metacast("marl::dpx_device::DpxDeviceEventObserver"),
            static_cast<void*>(
                static_cast<marl::dpx_device::DpxDeviceEventObserver*>(DpxDeviceObserver::GetInstance().get())));
  // These are the types that the pod signals carry besides bool, which Qt knows already. The
  // queued rows for this adapter depend on them.
  for (const char* type :
       {"marl::dpx_device::ConnectionState", "marl::dpx_device::DpxWifiInfo", "marl::dpx_device::DetectWorkMode"}) {
    EXPECT_NE(QMetaType::type(type), QMetaType::UnknownType) << type;
  }
  // There is no signal for the info list, which matches the table row in which that call causes
  // nothing.
  EXPECT_EQ(signalNames(::DiscoveryObserver::staticMetaObject),
            (std::vector<std::string>{"SignalOnDeviceDiscoveryFinish", "SignalOnDeviceInfoUpdate"}));
  EXPECT_EQ(signalNames(::UltrasoundObserver::staticMetaObject),
            (std::vector<std::string>{"SignalOnUltrasoundDetectFinish", "SignalOnShareDeviceInfoUpdate",
                                      "SignalOnDetectInfoUpdate", "SignalOnRetryDetect"}));
  EXPECT_EQ(signalNames(DpxDeviceObserver::staticMetaObject),
            (std::vector<std::string>{"SignalOnDeviceChanged", "SignalConnectionStateChanged",
                                      "SignalRequestConnectionWifiInfo", "SignalHostSiteNameChanged",
                                      "SignalDetectWorkModeChanged", "SignalDpSupportStateChanged"}));
}

// Follows an event along the whole path: the fake module raises it, the library passes it to the
// registered observer, and the adapter writes its line and queues its signal. After the removal
// the same path must end before the adapter.
TEST(ObserverAdapters, TheByodModuleReachesTheRegisteredAdapterUntilItIsRemoved) {
  using namespace marl::byod;
  beamora::testing::UiFramework framework;
  // Filed before the start, so it is found before the library's own module.
  auto fake = std::make_shared<beamora::testing::FakeByod>();
  // The fake is registered as the Byod module, while the test keeps its own pointer to it in order
  // to raise events.
  marl::client_api::test::RegisteredModule<Byod> registered(fake);
  ASSERT_TRUE(framework.Start());
  // Converts the adapter to the library's interface and holds it weakly, so the registration does
  // not own it. The same pointer is used for adding and removing.
  const std::weak_ptr<marl::byod::ByodObserver> adapter(::ByodObserver::GetInstance());
  Received received;
  QObject context;
  // Nothing disconnects this by hand. The context object is destroyed before the receiver, which
  // ends the connection to the longer-lived adapter in time.
  QObject::connect(
      ::ByodObserver::GetInstance().get(), &::ByodObserver::SignalByodStateEx, &context,
      [&received](ByodState s, ByodErrorState cause) { received.Add("SignalByodStateEx " + N(s) + " " + N(cause)); },
      Qt::QueuedConnection);
  // Started only after the framework is up, so lines from the start do not enter the counts.
  UiLogCapture log;
  AddObserver(adapter);
  // Three events are raised, with the ignored one in the middle, so the entries also show that it
  // does not hold up or replace the one after it.
  fake->GetSignals().onByodStateEx(ByodStateOn, ByodErrorNone);
  fake->GetSignals().onByodState(ByodStateOn);  // ignored by the adapter
  fake->GetSignals().onByodStateEx(ByodStateBusy, ByodErrorCalling);
  ASSERT_TRUE(WaitUntilUi([&] { return received.Entries().size() == 2; }));
  // ByodStateOn with ByodErrorNone gives "1 0" and ByodStateBusy with ByodErrorCalling gives "5
  // 2", in the order in which they were raised.
  EXPECT_EQ(received.Entries(), (std::vector<std::string>{"SignalByodStateEx 1 0", "SignalByodStateEx 5 2"}));
  // Three events but two lines, because onByodState writes none.
  EXPECT_EQ(log.Count("ProjectionShareLogic", {}), 2);

  RemoveObserver(adapter);
  // Raised after the removal; a third entry or line would mean that the adapter is still
  // registered.
  fake->GetSignals().onByodStateEx(ByodStateOff, ByodErrorNone);
  // A missing event cannot be waited for, so whatever is pending is run to its end instead. The
  // library's callbacks come first, because one of them could still queue a signal for the UI
  // thread, and the Qt queue is processed after that.
  marl::client_api::test::Drain(marl::base::threading::Fiber::GetCallbackExecutor());
  QCoreApplication::processEvents();
  // Both counts must stand where they were before the removal, which shows that neither a signal
  // nor a log line came through.
  EXPECT_EQ(received.Entries().size(), 2u);
  EXPECT_EQ(log.Count("ProjectionShareLogic", {}), 2);
}

}  // namespace
