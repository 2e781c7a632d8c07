#pragma once
// The projection page's tests: the real main window over the scripted BYOD
// and pod modules on a private X server, with a private profile.

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <QApplication>
#include <QEvent>
#include <memory>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "main_window/app_frame_window.h"
#include "marl/base/module/module_manager.h"
#include "marlui/desktop_permissions.h"
#include "marlui/theme_helper.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_message_dialog.h"
#include "uibusiness/env/public_env.h"

namespace beamora::testing {

inline void SetProfile(const char* key, bool value) {
  PublicEnv::Instance()->SetProfile(QString::fromUtf8(key), value);
}

// Visible message dialogs of `type`.
inline int OpenDialogsOf(ProjectionDialogType type) {
  int n = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<ProjectionMessageDialog*>(widget);
    if (dialog && dialog->Type() == type && dialog->isVisible()) ++n;
  }
  return n;
}

// The visible message dialog of `type`, or null.
inline ProjectionMessageDialog* OpenDialogOf(ProjectionDialogType type) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<ProjectionMessageDialog*>(widget);
    if (dialog && dialog->Type() == type && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Closes the open dialog of `type`; true once the registry lists it no more
// (a closed dialog leaves the registry as it is deleted).
inline bool CloseNotice(ProjectionDialogType type) {
  auto* registry = ProjectionDialogMgr::Instance();
  registry->CloseDialog(type);
  return WaitUntilUi([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !registry->IsDialogShown(type);
  });
}

class ProjectionPageTest : public ::testing::Test {
 protected:
  // A derived SetUp scripts `byod` first.
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::byod::Byod), byod);
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    ASSERT_TRUE(framework.Start());
    SetProfile("cast.device_pairing.enable", false);
    SetProfile("general.enable_sdk", true);  // no tray, no agreement check
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    ProjectionDialogMgr::Instance()->CloseDialog(DialogAbnormalDevice);
    if (AppFrameWindow::Instance()) {
      uninitAppFrameWindow();
      destroyAppFrameWindow();
    }
    SetPermissionAnswerForTest(PermissionKind::kScreenRecording, std::nullopt);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  AppFrameWindow* OpenWindow() {
    createAppFrameWindow();
    initAppFrameWindow(true);
    AppFrameWindow* window = AppFrameWindow::Instance();
    EXPECT_NE(window, nullptr);
    if (window) {
      EXPECT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
    }
    return window;
  }
  // Shows the projection page afresh (the main window runs InitProjection).
  static void ShowPage(AppFrameWindow* window) {
    window->ChangeMainWidgetShow(0);
    window->ChangeMainWidgetShow(2);
  }

  // False: the BYOD module is absent.
  TempProfile profile;
  UiFramework framework;
  std::shared_ptr<FakeByod> byod = std::make_shared<FakeByod>();
  std::shared_ptr<FakeDpxDevice> dpx = std::make_shared<FakeDpxDevice>();
};

}  // namespace beamora::testing
