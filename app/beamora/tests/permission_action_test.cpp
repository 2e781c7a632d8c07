// The camera and microphone requests: each runs as a pool task off the UI
// thread and ends with its signal on the UI thread; the microphone request
// queues one task at a time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "beamora/testing/ui.h"
#include "beamora/testing/ui_log.h"
#include "marlui/desktop_permissions.h"
#include "projection/permission_action.h"

namespace {

using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using namespace std::chrono_literals;

// Signals counted with the thread they arrived on.
struct Arrivals {
  // Atomic because Add runs on whichever thread emits the signal, while the test body reads the
  // counts on its own thread.
  std::atomic<int> count{0};
  std::atomic<int> offUiThread{0};
  void Add() {
    ++count;
    // qApp lives on the UI thread, so its thread is the one to compare with.
    if (QThread::currentThread() != qApp->thread()) ++offUiThread;
  }
};

TEST(PermissionActions, MicrophoneRequestsWhileOneRunsQueueNothingAndAnEndedOneAllowsTheNext) {
  // A fixed denial makes the outcome predictable; the "Audio access denied" line below depends on
  // it.
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, false);
  UiLogCapture log;
  MicPermissionCallBack callback;
  Arrivals arrivals;
  // The lambda is connected without a context object, so Qt calls it directly on the emitting
  // thread. That is what lets Add notice a signal emitted off the UI thread; a queued delivery
  // would hide it.
  QObject::connect(&callback, &MicPermissionCallBack::SignalMicPermission, [&] { arrivals.Add(); });
  callback.SetMicPermission();
  callback.SetMicPermission();
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "DeviceDiscoveryWidget", "SetMicPermission is Active"), 1);
  ASSERT_TRUE(WaitUntilUi([&] { return arrivals.count == 1; }));
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "DeviceDiscoveryWidget", "SetMicPermission doTask"), 1);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "Permission", "Audio access denied"), 1);

  callback.SetMicPermission();
  ASSERT_TRUE(WaitUntilUi([&] { return arrivals.count == 2; }));
  // A wait that is meant to run out: a third signal arriving within 300 ms fails the test, where a
  // plain count check could miss a late one.
  EXPECT_FALSE(WaitUntilUi([&] { return arrivals.count > 2; }, 300ms));
  EXPECT_EQ(arrivals.offUiThread, 0);
  // Three calls were made but two are logged here, since the refused one leaves just its "is
  // Active" line. The match is on the whole text, so the longer lines starting with the same word
  // don't add to it.
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "DeviceDiscoveryWidget", "SetMicPermission"), 2);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "DeviceDiscoveryWidget", "SetMicPermission doTask"), 2);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "DeviceDiscoveryWidget", "TaskFinish"), 2);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "DeviceDiscoveryWidget", "SetMicPermission is Active"), 1);
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
}

TEST(PermissionActions, EveryCameraRequestIsATaskOfItsOwnWithItsOwnSignal) {
  // The camera task asks for the microphone as well, so that answer is fixed too.
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, true);
  UiLogCapture log;
  CameraPermissionCallBack callback;
  Arrivals arrivals;
  QObject::connect(&callback, &CameraPermissionCallBack::SignalCameraPermission, [&] { arrivals.Add(); });
  callback.SetCameraPermission();
  callback.SetCameraPermission();
  ASSERT_TRUE(WaitUntilUi([&] { return arrivals.count == 2; }));
  EXPECT_FALSE(WaitUntilUi([&] { return arrivals.count > 2; }, 300ms));
  EXPECT_EQ(arrivals.offUiThread, 0);
  // Two overlapping requests give each line twice; a request dropped while another runs would
  // leave one.
  for (const char* line : {"SetCameraPermission", "doTask", "TaskFinish"}) {
    EXPECT_EQ(log.CountExact(marlui::log::kInfo, "ControlByodWidget", line), 2) << line;
  }
  // The camera, then the microphone, each answered by the stand-in.
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "Permission", "Camera access granted."), 2);
  EXPECT_EQ(log.CountExact(marlui::log::kInfo, "Permission", "Audio access granted"), 2);
  SetPermissionAnswerForTest(PermissionKind::kMicrophone, std::nullopt);
}

TEST(PermissionActions, TheActionsAreNamedByTheirClass) {
  EXPECT_EQ(CameraPermissionAction().GetTaskName(), QStringLiteral("CameraPermissionAction"));
  EXPECT_EQ(MicPermissionAction().GetTaskName(), QStringLiteral("MicPermissionAction"));
}

}  // namespace
