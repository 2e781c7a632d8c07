// The UI-SDK handler on the real main window over scripted BYOD and pod
// modules on a private X server: page checks, widget chains and the codes of
// the pairing, cast and BYOD methods, and the notifications of the UI.

#include "projection_page_test.h"
// clang-format off
#include "uisdk/uisdk_beamora_server_impl.h"
// clang-format on

#include "beamora/testing/ui_log.h"
#include "pairing/device_discovery_widget.h"
#include "pairing/pairing_window.h"
#include "projection/content_share_select_box.h"
#include "projection/content_share_widget.h"
#include "projection/control_byod_widget.h"
#include "projection/projection_widget.h"
#include "uisdk/uisdk_msg_handler_beamora.h"
#include "uisdk/uisdk_msg_monitor.h"

namespace beamora::testing {
namespace {

// Calls the handler directly, without a socket, on the test's own thread, against the window that
// the base fixture opens. The notification monitor is set up only by the tests that ask for it.
class UiSdkHandlerTest : public ProjectionPageTest {
 protected:
  void SetUp() override {
    ProjectionPageTest::SetUp();
    // The stopping flag is static and outlives a test. Left set by an earlier unload, it would
    // make the handler's calls answer -1.
    CUISDKBeamoraServerImpl::SetStopping(false);
  }
  void TearDown() override {
    // The monitor is a singleton, so it is destroyed here to keep its queue and its handler out of
    // the next test.
    CUISDKMsgMonitor::DestroyInstance();
    ProjectionPageTest::TearDown();
  }
  // The load's notification set-up, against the window as it stands.
  static CUISDKMsgMonitor* ConnectNotifications() {
    CUISDKMsgMonitor* monitor = CUISDKMsgMonitor::Instance();
    monitor->RegisterHandler(QStringLiteral("Beamora"), new CUISDKMsgHandlerBeamora(monitor));
    monitor->ConnectHandlers();
    return monitor;
  }
  // Keeps only the error code and drops the boolean, so that calls answering with a structure fit
  // the same table as those returning a plain code. IsInByod below does the same.
  int32_t IsInCast() {
    beamora_thrift::BoolResponse r;
    impl.IsInCast(r);
    return r.errorCode;
  }
  int32_t IsInByod() {
    beamora_thrift::BoolResponse r;
    impl.IsInByod(r);
    return r.errorCode;
  }

  CUISDKBeamoraServerImpl impl;
};

TEST_F(UiSdkHandlerTest, PairingPageAnswersPairingCallsAndRefusesCastCalls) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  int page = -1;
  // Page 0 is the pairing page. The same call has to give 2 in the projection test.
  ASSERT_EQ(window->GetCurrentPage(page), 0);
  DeviceDiscoveryWidget* discovery = window->GetPairingWindow()->GetDeviceDiscoveryWidget();
  ASSERT_NE(discovery, nullptr);
  const int size = discovery->GetDeviceList().size();
  impl.StopDeviceDiscover();  // the page's own search may be running
  // A braced list is evaluated from left to right, so the calls run while the table is built, in
  // the order of its rows. Code 4 is the answer on the wrong page, 5 an index outside the device
  // list, and 6 a stop with no search running. The index size is one past the end: with 3 devices,
  // 3 is refused, and with none, 0 already is.
  const std::vector<std::pair<const char*, std::pair<int32_t, int32_t>>> rows = {
      {"ShowPairingWindow", {impl.ShowPairingWindow(), 0}},
      {"ShowMainWindow", {impl.ShowMainWindow(), 4}},
      {"PairByDiscoverResult(-1)", {impl.PairByDiscoverResult(-1), 5}},
      {"PairByDiscoverResult(size)", {impl.PairByDiscoverResult(size), 5}},
      {"StopDeviceDiscover idle", {impl.StopDeviceDiscover(), 6}},
      {"IsInCast", {IsInCast(), 4}},
      {"IsInByod", {IsInByod(), 4}},
      {"StartCast", {impl.StartCast(5), 4}},
      {"StopCast", {impl.StopCast(), 4}},
      {"UnPair", {impl.UnPair(), 4}},
  };
  for (const auto& [name, codes] : rows) EXPECT_EQ(codes.first, codes.second) << name;

  // Showing the window also removes an overlay that was showing.
  window->ShowProgressWidget(false, QStringLiteral("busy"));
  // Looks at every child with that name, since more than one overlay may exist and only a visible
  // one counts. The assertion after it proves an overlay was up before the call that has to remove
  // it.
  const auto overlayShown = [&] {
    for (QWidget* overlay : window->findChildren<QWidget*>(QStringLiteral("ProgressWidget"))) {
      if (overlay->isVisible()) return true;
    }
    return false;
  };
  ASSERT_TRUE(overlayShown());
  EXPECT_EQ(impl.ShowPairingWindow(), 0);
  EXPECT_FALSE(overlayShown());

  beamora_thrift::DiscoverResponse found;
  impl.GetDeviceDiscoverResult(found);
  EXPECT_EQ(found.errorCode, 0);
  ASSERT_EQ(found.data.size(), static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) EXPECT_EQ(found.data[i].index, i);
}

TEST_F(UiSdkHandlerTest, ProjectionPageAnswersCastAndByodCallsAndRefusesPairingCalls) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  ShowPage(window);
  int page = -1;
  ASSERT_EQ(window->GetCurrentPage(page), 2);
  ASSERT_NE(window->GetProjectionWidget()->GetControlByodWidget(), nullptr) << "built in SDK mode";
  EXPECT_FALSE(window->GetProjectionWidget()->GetControlByodWidget()->isVisible()) << "and without its tab";
  CUISDKMsgMonitor* monitor = ConnectNotifications();

  ContentShareSelectBox* list = window->GetProjectionWidget()->GetContentShareWidget()->GetContentShareSelectBox();
  // The list fills while events run. The table below calls back() on it, which is undefined for an
  // empty list, so the test can't go on before an entry is there.
  ASSERT_TRUE(WaitUntilUi([&] { return !list->GetSourceList().empty(); }));
  // Code 7 means no cast is running, 8 that no BYOD session is, and 9 that the handle isn't known.
  // SwitchCast refuses handle 0 with 9, so if the last entry's handle is 0 the row passes 1
  // instead and still reaches the check that answers 7.
  const std::vector<std::pair<const char*, std::pair<int32_t, int32_t>>> rows = {
      {"ShowMainWindow", {impl.ShowMainWindow(), 0}},
      {"ShowPairingWindow", {impl.ShowPairingWindow(), 4}},
      {"PairByCode", {impl.PairByCode("AB12"), 4}},
      {"StartDeviceDiscover", {impl.StartDeviceDiscover(), 4}},
      {"IsInCast", {IsInCast(), 0}},
      {"IsInByod", {IsInByod(), 0}},
      {"StopByod idle", {impl.StopByod(), 8}},
      {"StopCast idle", {impl.StopCast(), 7}},
      {"SwitchCast idle", {impl.SwitchCast(list->GetSourceList().back().handle ? list->GetSourceList().back().handle
                                                                                : 1),
                           7}},
      {"StartCast unknown handle", {impl.StartCast(0x7fffffff), 9}},
  };
  for (const auto& [name, codes] : rows) EXPECT_EQ(codes.first, codes.second) << name;
  SaveScreenshot(window, "UiSdkProjectionPage");

  // Exactly the displays and windows of the list: no heading row, no extended screen.
  beamora_thrift::CaptureSourceResponse sources;
  impl.GetCaptureSource(sources);
  EXPECT_EQ(sources.errorCode, 0);
  // Counts by the rule the answer has to follow: a handle other than 0 and type 1 or 2. An entry
  // with handle 0, or of another type, adds nothing to the expected size.
  size_t expected = 0;
  bool display = false;
  for (const ShareSourceInfo& entry : list->GetSourceList()) {
    if (entry.handle != 0 && (entry.type == 1 || entry.type == 2)) ++expected;
    display = display || entry.type == 1;
  }
  EXPECT_TRUE(display) << "the X server's screen is listed";
  EXPECT_EQ(sources.data.size(), expected);
  for (const auto& source : sources.data) {
    EXPECT_NE(source.handle, 0);
    EXPECT_TRUE(source.type == beamora_thrift::CaptureSourceType::Screen ||
                source.type == beamora_thrift::CaptureSourceType::Window);
  }

  // Empties the queue, so that what is popped below was queued from here on.
  monitor->Clear();
  monitor->RegisterHandler(QStringLiteral("Beamora"), new CUISDKMsgHandlerBeamora(monitor));
  EXPECT_EQ(impl.UnPair(), 0);
  std::string last;
  // PopNotify() returns an empty text once the queue is drained, which ends the loop. Only the
  // last message is kept, so unpairing may queue others as long as the disconnect comes last.
  for (std::string text = monitor->PopNotify(); !text.empty(); text = monitor->PopNotify()) last = text;
  EXPECT_EQ(last, R"({"notify":"OnDisconnected"})");
}

TEST_F(UiSdkHandlerTest, WithoutTheDiscoveryWidgetItsCallsAnswerMinusOneAndTheOtherNotificationsWork) {
  UiLogCapture log;
  // Set before the window opens, because the pairing window has to be built with this key on to
  // come up without its discovery widget, as asserted below.
  SetProfile("cast.device_pairing.enable", true);
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  // Puts the window on the pairing page, so the -1 answers come from the absent widget and not
  // from the page check, which would give 4.
  window->ChangeMainWidgetShow(0);
  int page = -1;
  ASSERT_EQ(window->GetCurrentPage(page), 0);
  ASSERT_EQ(window->GetPairingWindow()->GetDeviceDiscoveryWidget(), nullptr);
  EXPECT_EQ(impl.StartDeviceDiscover(), -1);
  EXPECT_EQ(impl.StopDeviceDiscover(), -1);
  EXPECT_EQ(impl.PairByDiscoverResult(0), -1);
  beamora_thrift::DiscoverResponse found;
  impl.GetDeviceDiscoverResult(found);
  EXPECT_EQ(found.errorCode, -1);

  CUISDKMsgMonitor* monitor = ConnectNotifications();
  EXPECT_EQ(log.Count("UI_SDK_ENTRANCE", {"UI-SDK notification source DeviceDiscoveryWidget missing"}), 1);
  // The signals are emitted by hand, without any real pairing or cast. No event loop runs before
  // the pop, so the message has to be queued during the emit itself. Start and stop are both
  // emitted before either is popped, which also checks that they come out in order.
  emit window->GetPairingWindow()->SignalConnectionSuccess();
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnConnected"})");
  emit window->GetProjectionWidget()->SignalStartShare();
  emit window->GetProjectionWidget()->SignalStopShare();
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnCastStart"})");
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnCastStop"})");
  emit window->GetProjectionWidget()->GetControlByodWidget()->SignalByodStart();
  EXPECT_EQ(monitor->PopNotify(), R"({"notify":"OnByodStart"})");
}

}  // namespace
}  // namespace beamora::testing
