#pragma once
// The application's tests against the room simulator on 127.0.0.1 with the
// test certificates: the real cast-transfer, cast-connect and cast modules
// reach it through the share code the fixture generated.

#include "beamora/testing/room_app.h"
#include "beamora/testing/ui.h"
#include "main_window/app_frame_window.h"
#include "marlui/theme_helper.h"
#include "projection/projection_dialog_mgr.h"

namespace beamora::testing {

class RoomAppTest : public ::testing::Test, protected RoomApp {
 protected:
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    ASSERT_TRUE(StartRoomApp());
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    StopRoom();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

}  // namespace beamora::testing
