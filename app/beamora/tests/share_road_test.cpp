// The share road of the application on a private X server, with the real
// cast-transfer, cast-connect, cast and video modules against the room
// simulator on 127.0.0.1: a typed share code opens page 2, a window and
// then the display are shared from the share panel, the room's receiver decodes the stream with
// ffmpeg, the in-share menu's stop brings the panel back.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "marl/cast_connect/cast_connect_sync_api.h"
#include "marl/cast_transfer/cast_transfer_sync_api.h"
#include "marl/video/video_sync_api.h"
#include "projection/cast_observer.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beamora/os/x11_desktop.h"
#include "beamora/testing/command.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "room_app_test.h"
#include "beamora/testing/room_simulator.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_pki.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "main_window/app_frame_window.h"
#include "marl/base/module/module_manager.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_buttons.h"
#include "pairing/pair_code_line_edit.h"
#include "pairing/pairing_window.h"
#include "projection/content_share_select_box.h"
#include "projection/content_share_widget.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_widget.h"
#include "projection/share_menu_dialog_base.h"
#include "uibusiness/env/public_env.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::UiDisplayName;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;

int PicturesOf(const beamora::testing::ShareVideoPeer& receiver, int width, int height) {
  int n = 0;
  for (const auto& picture : receiver.Pictures()) n += picture.width == width && picture.height == height;
  return n;
}

class ShareRoadTest : public beamora::testing::RoomAppTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
    RoomAppTest::SetUp();
    if (HasFatalFailure()) return;
    // As the application's start does: capture through the first-generation calls.
    ASSERT_EQ(marl::video::SetStreamIdEnable(false).code, 900200);
  }

  // Opens the main window and types `shareCode` into its pair-code field, not yet
  // entered; the window and the field come back through the pointers.
  void OpenAndTypeCode(const std::string& shareCode, AppFrameWindow** window, PairCodeLineEdit** edit) {
    createAppFrameWindow();
    initAppFrameWindow(true);
    *window = AppFrameWindow::Instance();
    ASSERT_NE(*window, nullptr);
    ASSERT_TRUE(WaitUntilUi([&] { return (*window)->isVisible(); }));
    *edit = FindWidget<PairCodeLineEdit>((*window)->GetPairingWindow(), "PairCodeEdit");
    ASSERT_NE(*edit, nullptr);
    QTest::mouseClick(*edit, Qt::LeftButton);
    ASSERT_TRUE(WaitUntilUi([&] { return (*edit)->hasFocus(); }));
    QTest::keyClicks(*edit, QString::fromStdString(shareCode));
  }
};

TEST_F(ShareRoadTest, TypedCodeToTheSharedWindowAndDisplayDecodedAtTheRoomAndBack) {
  beamora::testing::LogCapture frameworkLog;
  beamora::testing::LogCapture errors(64, "[error]");
  UiLogCapture uiLog;
  std::vector<beamora::os::X11Monitor> monitors;
  ASSERT_EQ(beamora::os::X11Desktop::Monitors(&monitors), beamora::os::X11Status::kOk);
  ASSERT_FALSE(monitors.empty());
  beamora::testing::WindowOptions spec;
  spec.name = "beamora share pattern";
  spec.width = 640;
  spec.height = 360;
  auto pattern = beamora::testing::CreateTestWindowInChild(UiDisplayName(), spec);
  ASSERT_NE(pattern, nullptr);

  AppFrameWindow* window = nullptr;
  PairCodeLineEdit* edit = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenAndTypeCode(code, &window, &edit));
  SaveScreenshot(window, "share_road_pairing");
  QTest::keyClick(edit, Qt::Key_Return);

  // Page 2 with the room's name; the list holds the display, the title row
  // and the pattern window.
  int page = -1;
  ASSERT_TRUE(WaitUntilUi([&] { return window->GetCurrentPage(page) == 2; }, 20s));
  ProjectionWidget* projection = window->GetProjectionWidget();
  ASSERT_NE(projection, nullptr);
  ASSERT_TRUE(WaitUntilUi([&] { return projection->isVisible(); }));
  SaveScreenshot(window, "share_road_connected");
  ContentShareWidget* panel = projection->GetContentShareWidget();
  ContentShareSelectBox* box = panel->GetContentShareSelectBox();
  const long long displayHandle = monitors.front().id;
  const long long windowHandle = static_cast<long long>(pattern->id());
  const auto listed = [&](long long handle, int type) {
    for (const auto& s : box->GetSourceList()) {
      if (s.handle == handle && s.type == type) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntilUi([&] { return listed(displayHandle, 1) && listed(0, 8) && listed(windowHandle, 2); }, 5s));
  SaveScreenshot(window, "share_road_list");

  auto query = room->WaitForMessage(beamora::testing::kShareInfoQuery, 10s);
  ASSERT_TRUE(query);
  auto* start = FindWidget<zxPushButton>(panel, "StartShare");
  ASSERT_NE(start, nullptr);
  std::vector<std::string> keys;
  // One share of the tile of `handle`, from the start button to the
  // in-share menu's stop; `step` runs between pictures; the pictures have
  // the start's size, or `size` when the source is smaller (not scaled up).
  const auto shareAndStop = [&](long long handle, const std::function<bool(int)>& step, const QString& shot,
                                QSize size, bool checkPicture) {
    ASSERT_TRUE(box->SelectSource(handle));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(room->WaitForMessage(beamora::testing::kShareIncoming, 10s));
    // The room takes its time to accept: the in-share menu is up before the
    // room's start makes the share's video session.
    ASSERT_TRUE(WaitUntilUi([&] { return window->GetShareMenuDialog() != nullptr; }, 10s));
    beamora::testing::ShareStartTemplate startBody;
    startBody.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
    keys.push_back(startBody.encKey->substr(startBody.encKey->find("inline:") + 7));
    beamora::testing::ShareVideoPeer receiver;
    std::string detail;
    ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *startBody.encKey, &detail)) << detail;
    startBody.port = receiver.Port();
    room->Notify(query->handle, beamora::testing::kShareStart, beamora::testing::StartBody(startBody));

    // Sharing: the main window hides, the in-share menu shows; the room
    // decodes pictures of the start's size, the first a key picture.
    ASSERT_TRUE(WaitUntilUi([&] { return panel->IsSharing() && !window->isVisible(); }, 10s));
    EXPECT_EQ(window->GetCastInfo().handle, handle);
    if (!size.isValid()) size = QSize(startBody.width, startBody.height);
    const auto decoded = [&] { return PicturesOf(receiver, size.width(), size.height()); };
    for (int i = 0; decoded() < 60; ++i) {
      const int before = receiver.Datagrams();
      ASSERT_TRUE(step(i));
      ASSERT_TRUE(WaitUntilUi([&] { return receiver.Datagrams() > before; }, 10s))
          << "picture " << i << "\n" << receiver.FfmpegLog();
      ASSERT_LT(i, 900) << receiver.FfmpegLog();
    }
    ShareMenuDialogBase* menu = window->GetShareMenuDialog();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(WaitUntilUi([&] { return menu->isVisible(); }));
    EXPECT_TRUE(beamora::testing::ExpectTextsVisible(menu, {{"ShareStateText", "talk.sharing"}}));
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(shot).isEmpty());
    const auto pictures = receiver.Pictures();
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(pictures.front().key) << receiver.FfmpegLog();
    EXPECT_EQ(receiver.Unauthentic(), 0);

    // The in-share menu's stop button, under the pointer: the room sees the
    // release, the stream falls silent, the panel is back.
    QWidget* infoFrame = FindWidget<QWidget>(menu, "InfoFrame");
    QWidget* btnFrame = FindWidget<QWidget>(menu, "BtnFrame");
    ASSERT_TRUE(infoFrame && btnFrame);
    const QPoint centre = infoFrame->mapToGlobal(infoFrame->rect().center());
    ASSERT_TRUE(beamora::testing::WarpPointer(UiDisplayName(), centre.x(), centre.y()));
    ASSERT_TRUE(WaitUntilUi([&] { return btnFrame->isVisible(); }, 5s));
    const auto buttons = menu->findChildren<IconTextButton*>(QStringLiteral("ContentBtn"));
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_TRUE(WaitUntilUi([&] { return !panel->IsSharing() && window->isVisible(); }, 10s));
    EXPECT_TRUE(room->WaitForMessage(beamora::testing::kShareRelease, 5s));
    EXPECT_TRUE(beamora::testing::FallsSilent(
        [&] {
          QCoreApplication::processEvents();
          return static_cast<long long>(receiver.Datagrams());
        },
        500ms, 5s));
    EXPECT_EQ(window->GetCurrentPage(page), 2);
    EXPECT_TRUE(start->isEnabled());
    beamora::testing::WarpPointer(UiDisplayName(), 1270, 710);
    if (!checkPicture) return;

    // Picture 45 as ffmpeg decodes it: the central half of each quadrant
    // within 12 per channel of its colour. The capture converts to YUV with
    // the BT.601 matrix (libyuv's ARGBToI420), while the cast announces
    // "bt709_limit"; decoded with BT.709 the green quadrant is 41 off.
    receiver.Stop();
    const std::string png = profile.folder() + "/picture45.png";
    const auto decodedPicture = beamora::testing::RunCommand(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", receiver.StreamFile(), "-vf",
         "select=eq(n\\,45),scale=in_color_matrix=bt601:in_range=limited:out_range=full,format=rgb24", "-frames:v",
         "1", png});
    std::error_code sizeError;
    ASSERT_EQ(decodedPicture.exitCode, 0) << decodedPicture.output << " stream bytes "
                                          << std::filesystem::file_size(receiver.StreamFile(), sizeError) << "\n"
                                          << receiver.FfmpegLog().substr(0, 3000);
    const QImage picture(QString::fromStdString(png));
    ASSERT_EQ(picture.size(), size);
    const QRgb colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    const int qw = size.width() / 2;
    const int qh = size.height() / 2;
    for (int q = 0; q < 4; ++q) {
      const int x0 = (q % 2) * qw + qw / 4;
      const int y0 = (q / 2) * qh + qh / 4;
      int worst = 0;
      for (int y = y0; y < y0 + qh / 2; ++y) {
        for (int x = x0; x < x0 + qw / 2; ++x) {
          const QRgb p = picture.pixel(x, y);
          worst = std::max({worst, std::abs(qRed(p) - qRed(colours[q])), std::abs(qGreen(p) - qGreen(colours[q])),
                            std::abs(qBlue(p) - qBlue(colours[q]))});
        }
      }
      const QRgb centre = picture.pixel(x0 + qw / 4, y0 + qh / 4);
      EXPECT_LE(worst, 12) << "quadrant " << q << " centre " << qRed(centre) << "," << qGreen(centre) << ","
                           << qBlue(centre);
    }
  };

  // The pattern window's tile: captured as it stands, filling the pictures.
  {
    SCOPED_TRACE("window");
    shareAndStop(windowHandle, [](int) { return true; }, QStringLiteral("share_road_sharing"),
                 QSize(640, 360), true);
  }
  if (HasFatalFailure()) return;
  SaveScreenshot(window, "share_road_stopped");
  // The display's tile: the pattern moves over it.
  {
    SCOPED_TRACE("display");
    shareAndStop(displayHandle, [&](int i) { return pattern->Move((i * 16) % 640, (i * 8) % 360); },
                 QStringLiteral("share_road_sharing_display"), QSize(), false);
  }
  if (HasFatalFailure()) return;

  // Quit: the room sees the disconnect.
  uninitAppFrameWindow();
  destroyAppFrameWindow();
  EXPECT_TRUE(WaitUntilUi([&] { return room->Clients().empty(); }, 10s));
  // Starts and stops make no call the video module has to refuse.
  EXPECT_EQ(errors.All(), "");
  EXPECT_FALSE(frameworkLog.Contains(code));
  for (const auto& key : keys) EXPECT_FALSE(frameworkLog.Contains(key));
  for (const auto& line : uiLog.Lines()) {
    EXPECT_EQ(line.text.find(code), std::string::npos) << line.text;
    for (const auto& key : keys) EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
  }
}

}  // namespace

namespace {

// One window of the room's on page 2: paired by the code, the pattern
// window listed, the room's share query in.
class RoomShareTest : public ShareRoadTest {
 protected:
  void PairAndList(long long handle) {
    PairCodeLineEdit* edit = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenAndTypeCode(code, &window, &edit));
    QTest::keyClick(edit, Qt::Key_Return);
    int page = -1;
    ASSERT_TRUE(WaitUntilUi([&] { return window->GetCurrentPage(page) == 2; }, 20s));
    ASSERT_NE(window->GetProjectionWidget(), nullptr);
    panel = window->GetProjectionWidget()->GetContentShareWidget();
    box = panel->GetContentShareSelectBox();
    ASSERT_TRUE(WaitUntilUi(
        [&] {
          for (const auto& s : box->GetSourceList()) {
            if (s.handle == handle && s.type == 2) return true;
          }
          return false;
        },
        5s));
    query = room->WaitForMessage(beamora::testing::kShareInfoQuery, 10s);
    ASSERT_TRUE(query);
    start = FindWidget<zxPushButton>(panel, "StartShare");
    ASSERT_NE(start, nullptr);
  }

  // Shares `handle` from the panel into `receiver`; the share's uuid in *uuid.
  void Share(long long handle, beamora::testing::ShareVideoPeer& receiver, std::string* uuid) {
    ASSERT_TRUE(box->SelectSource(handle));
    QTest::mouseClick(start, Qt::LeftButton);
    auto incoming = room->WaitForMessage(beamora::testing::kShareIncoming, 10s);
    ASSERT_TRUE(incoming);
    ASSERT_TRUE(WaitUntilUi([&] { return window->GetShareMenuDialog() != nullptr; }, 10s));
    *uuid = nlohmann::json::parse(incoming->message.body).value("uuid", std::string());
    ASSERT_FALSE(uuid->empty()) << incoming->message.body;
    beamora::testing::ShareStartTemplate startBody;
    startBody.uuid = *uuid;
    startBody.encKey = beamora::testing::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
    std::string detail;
    ASSERT_TRUE(receiver.Start(ROOM_SIMULATOR_PROGRAM, *startBody.encKey, &detail)) << detail;
    startBody.port = receiver.Port();
    room->Notify(query->handle, beamora::testing::kShareStart, beamora::testing::StartBody(startBody));
    ASSERT_TRUE(WaitUntilUi([&] { return panel->IsSharing() && !window->isVisible(); }, 10s));
    ASSERT_TRUE(WaitUntilUi([&] { return receiver.Datagrams() > 0; }, 10s)) << receiver.FfmpegLog();
  }

  AppFrameWindow* window = nullptr;
  ContentShareWidget* panel = nullptr;
  ContentShareSelectBox* box = nullptr;
  zxPushButton* start = nullptr;
  std::optional<beamora::testing::ReceivedMessage> query;
};

std::unique_ptr<beamora::testing::TestWindow> PatternWindow() {
  beamora::testing::WindowOptions spec;
  spec.name = "beamora share pattern";
  spec.width = 640;
  spec.height = 360;
  return beamora::testing::CreateTestWindowInChild(UiDisplayName(), spec);
}

// The room's user ends a running share (its stop with the reason
// "Release"): the share ends as though the computer had stopped it, the
// window is back on the share panel, still connected, and no fault is
// reported; the next share starts from the same panel.
TEST_F(RoomShareTest, TheRoomEndingTheShareBringsThePanelBackConnected) {
  beamora::testing::LogCapture errors(64, "[error]");
  auto pattern = PatternWindow();
  ASSERT_NE(pattern, nullptr);
  const long long windowHandle = static_cast<long long>(pattern->id());
  PairAndList(windowHandle);
  if (HasFatalFailure()) return;
  for (int share = 1; share <= 2; ++share) {
    SCOPED_TRACE("share " + std::to_string(share));
    beamora::testing::ShareVideoPeer receiver;
    std::string uuid;
    Share(windowHandle, receiver, &uuid);
    if (HasFatalFailure()) return;

    room->Notify(query->handle, beamora::testing::kShareStop, beamora::testing::StopBody(uuid, "Release"));
    ASSERT_TRUE(WaitUntilUi([&] { return !panel->IsSharing() && window->isVisible(); }, 10s));
    EXPECT_TRUE(beamora::testing::FallsSilent(
        [&] {
          QCoreApplication::processEvents();
          return static_cast<long long>(receiver.Datagrams());
        },
        500ms, 5s));
    // What follows the stop has had its time: no fault notice, still on the
    // panel, the room still holds the computer.
    int page = -1;
    EXPECT_TRUE(beamora::testing::StaysFalse(
        [&] {
          QCoreApplication::processEvents();
          return ProjectionDialogMgr::Instance()->IsDialogShown(DialogAbnormalDevice) ||
                 window->GetCurrentPage(page) != 2;
        },
        2s));
    EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("share_road_room_ended_") +
                                                        QString::number(share))
                     .isEmpty());
    EXPECT_EQ(window->GetCurrentPage(page), 2);
    EXPECT_TRUE(window->GetConnectInfo().connected);
    EXPECT_FALSE(room->Clients().empty());
    EXPECT_TRUE(start->isEnabled());
  }
  EXPECT_EQ(errors.All(), "");
}

}  // namespace
