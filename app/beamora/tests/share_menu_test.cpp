// The in-share menu on a real X server and the main window's share steps
// around it: folding, dragging, the watch on the shared source, capture
// pauses, the share indicator and the calls towards the cast and video
// modules (recording fakes).

// The framework headers name members "signals": before any Qt header.
#include "beamora/testing/module_fakes/byod_fakes.h"
#include "beamora/testing/module_fakes/cast_fakes.h"
#include "beamora/testing/module_fakes/fake_dpx_device.h"
#include "beamora/testing/video_fake.h"
#include "projection/video_observer.h"
// clang-format off
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "marl/base/threading/fake_clock.h"
// clang-format on

#include <QApplication>
#include <QBitmap>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "beamora/testing/temp_profile.h"
#include "beamora/testing/test_window.h"
#include "beamora/testing/ui.h"
#include "beamora/testing/ui_framework.h"
#include "beamora/testing/ui_log.h"
#include "beamora/testing/ui_toast.h"
#include "main_window/app_frame_window.h"
#include "platform/linux/desktop_helpers.h"
#include "marl/base/module/module_manager.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_buttons.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "projection/content_share_list_item.h"
#include "projection/content_share_widget.h"
#include "projection/driver_audio_mgr.h"
#include "projection/projection_dialog_mgr.h"
#include "projection/projection_widget.h"
#include "projection/share_indicator_dialog.h"
#include "projection/share_menu_dialog_base.h"
#include "projection/share_source_functions.h"
#include "uibusiness/env/public_env.h"
#include "uibusiness/high_dpi/high_dpi_reg.h"
#include "uibusiness/tips/tips_mgr.h"

namespace {

using namespace std::chrono_literals;
using beamora::testing::CreateTestWindowInChild;
using beamora::testing::FindWidget;
using beamora::testing::SaveScreenshot;
using beamora::testing::UiDisplayName;
using beamora::testing::UiLogCapture;
using beamora::testing::WaitUntilUi;
using marl::video::VideoEvent;

void SetProfile(const char* key, bool value) { PublicEnv::Instance()->SetProfile(QString::fromUtf8(key), value); }

// The text shown for a translation key, and the marked form that follows
// the language.
QString Shown(const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateResult(QString::fromUtf8(key)); }
QString Source(const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateSource(QString::fromUtf8(key)); }

template <typename Fake>
std::vector<std::string> Names(const Fake& fake, const std::string& only = {}) {
  std::vector<std::string> names;
  for (const auto& call : fake.Calls())
    if (only.empty() || call.name == only) names.push_back(call.name);
  return names;
}

// The int argument of each call named `name`.
template <typename Fake>
std::vector<int> TalkIdsOf(const Fake& fake, const std::string& name) {
  std::vector<int> ids;
  for (const auto& call : fake.Calls())
    if (call.name == name) ids.push_back(std::get<0>(std::any_cast<std::tuple<int>>(call.arguments)));
  return ids;
}

// The lists handed to the capture as inclusions, with their talk ids.
std::vector<std::pair<int, std::vector<long long>>> Inclusions(const marl::video::test::FakeVideo& video) {
  std::vector<std::pair<int, std::vector<long long>>> lists;
  for (const auto& call : video.Calls()) {
    if (call.name != "SetIncludeWindows") continue;
    const auto& [talkId, windows] = std::any_cast<std::tuple<int, std::vector<long long>>>(call.arguments);
    lists.emplace_back(talkId, windows);
  }
  return lists;
}

// A capture event as the video module raises it: from a framework thread.
void RaiseVideoEvent(VideoEvent event) {
  std::thread([event] {
    VideoObserver::GetInstance()->onVideoEvent(7, marl::video::VideoType::Share, marl::video::MediaDirection::Send,
                                               event);
  }).join();
}

QPoint Centre(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// The id of the first display (the watch keeps a share of it going).
long long FirstDisplay() {
  std::vector<ShareSourceInfo> displays;
  GetScreenList(displays);
  return displays.empty() ? -1 : displays.front().handle;
}

class ShareMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/beamora-no-bus");
    ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
    modDPI_RegAllFunc();
    // Filed before the start, the fakes stand in for the library modules.
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::cast::Cast), cast);
    modules->Add(typeid(marl::video::Video), video);
    modules->Add(typeid(marl::byod::Byod), byod);
    ASSERT_TRUE(framework.Start());
    modules->Add(typeid(marl::dpx_device::DpxDevice), dpx);
    SetProfile("cast.device_pairing.enable", false);
    SetProfile("general.enable_sdk", true);  // no tray, no agreement check
    // The pointer far from where the menu shows.
    beamora::testing::WarpPointer(UiDisplayName(), 1270, 710);
  }
  void TearDown() override {
    ProjectionDialogMgr::Instance()->CloseAllDialogs();
    if (AppFrameWindow::Instance()) uninitAppFrameWindow();
    ResetShareSourceFunctions();
    destroyAppFrameWindow();
    WaitUntilUi([] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<ShareMenuDialogBase*>(widget) || qobject_cast<ShareIndicatorDialog*>(widget)) return false;
      return true;
    });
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
  // A running cast whose capture the panel has started.
  static void SetCast(AppFrameWindow* window, long long handle, int kind, int talkId) {
    ProjectionInfo info = window->GetCastInfo();
    info.handle = handle;
    info.kind = kind;
    info.talkId = talkId;
    info.sharing = true;
    window->SetCastInfo(info);
    window->SetShareCaptureTalkId(talkId);
  }
  // A menu made and opened as the main window does for a running cast.
  static QPointer<ShareMenuDialogBase> OpenMenu(long long handle) {
    QPointer<ShareMenuDialogBase> menu = new ShareMenuDialogBase();
    menu->Init();
    menu->SetSharing(true);
    menu->SetShareHandle(handle);
    menu->show();
    menu->ResetPos();
    EXPECT_TRUE(WaitUntilUi([&] { return menu->isVisible(); }));
    return menu;
  }
  static void CloseMenu(QPointer<ShareMenuDialogBase>& menu) {
    if (!menu) return;
    menu->CloseShareIndicator();
    menu->Uninit();
    menu->deleteLater();
    WaitUntilUi([&] { return menu.isNull(); });
  }

  beamora::testing::TempProfile profile;
  beamora::testing::UiFramework framework;
  std::shared_ptr<marl::cast::test::FakeCast> cast = std::make_shared<marl::cast::test::FakeCast>();
  std::shared_ptr<marl::video::test::FakeVideo> video = std::make_shared<marl::video::test::FakeVideo>();
  std::shared_ptr<beamora::testing::FakeByod> byod = std::make_shared<beamora::testing::FakeByod>();
  std::shared_ptr<beamora::testing::FakeDpxDevice> dpx = std::make_shared<beamora::testing::FakeDpxDevice>();
};

// One real-time run: shown with the pointer away, the menu folds after
// 3 s in three 20 ms steps to the state line alone; the pointer coming back
// opens it again.
TEST_F(ShareMenuTest, FoldsAwayWithThePointerAwayAndOpensUnderIt) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  // Hidden while sharing, as the share start leaves it: nothing of it
  // lies over the menu on the screen.
  window->hide();
  SetCast(window, FirstDisplay(), 1, 7);
  UiLogCapture log;
  auto menu = OpenMenu(FirstDisplay());
  auto* btnFrame = FindWidget<QFrame>(menu, QStringLiteral("BtnFrame"));
  auto* infoFrame = FindWidget<QFrame>(menu, QStringLiteral("InfoFrame"));
  auto* state = FindWidget<zxLabel>(menu, QStringLiteral("ShareStateText"));
  ASSERT_TRUE(btnFrame && infoFrame && state);
  // Centred at the top of the screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(menu->y(), screen.top());
  EXPECT_EQ(menu->GetTopLine(), screen.top());
  EXPECT_LE(std::abs(menu->geometry().center().x() - screen.center().x()), 1);
  EXPECT_EQ(state->text(), Shown("talk.sharing"));
  EXPECT_EQ(state->property("type").toString(), QStringLiteral("Normal"));
  ASSERT_TRUE(WaitUntilUi([&] { return menu->GetHideTimer()->isActive(); }));
  EXPECT_EQ(menu->GetHideTimer()->remainingTime() > 2500, true);
  EXPECT_TRUE(btnFrame->isVisible());
  EXPECT_FALSE(SaveScreenshot(menu, QStringLiteral("share_menu_open")).isEmpty());
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(menu, {{"ShareStateText", "talk.sharing"}}));
  // On the screen the state line is drawn whole (its bottom edge).
  const QPoint edge = infoFrame->mapToGlobal(QPoint(infoFrame->width() / 2, infoFrame->height() - 2));
  EXPECT_TRUE(WaitUntilUi([&] {
    return beamora::testing::ReadScreenPixel(UiDisplayName(), edge.x(), edge.y()).value_or(0) == 0xe5484d;
  }, 2s));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("share_menu_open_screen")).isEmpty());
  for (const char* text : {"talk.Switch sharing", "talk.Stop sharing"}) {
    bool shown = false;
    for (auto* label : menu->findChildren<zxLabel*>(QStringLiteral("ContentText")))
      shown = shown || (label->text() == Shown(text) && label->isVisible());
    EXPECT_TRUE(shown) << text;
  }

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntilUi([&] { return menu->property("expand").toString() == QStringLiteral("3"); }, 10s));
  const auto folded = std::chrono::steady_clock::now() - start;
  EXPECT_GT(folded, 2500ms);
  EXPECT_FALSE(btnFrame->isVisible());
  EXPECT_FALSE(menu->GetHideTimer()->isActive());
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"slotHideMenu hideStep:0"}), 1);
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"slotHideMenu hideStep:1"}), 1);
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"slotHideMenu hideStep:2"}), 1);
  EXPECT_EQ(menu->GetHideTimer()->interval(), 20);
  // The mask leaves only the state line.
  ASSERT_TRUE(WaitUntilUi([&] { return !menu->mask().isEmpty() && !menu->GetMaskTimer()->isActive(); }));
  EXPECT_TRUE(menu->mask().contains(infoFrame->geometry().center()));
  EXPECT_TRUE(infoFrame->geometry().contains(menu->mask().boundingRect())) << "the state line alone";
  EXPECT_TRUE(state->isVisible());
  EXPECT_FALSE(SaveScreenshot(menu, QStringLiteral("share_menu_folded")).isEmpty());
  EXPECT_TRUE(beamora::testing::ExpectTextsVisible(menu, {{"ShareStateText", "talk.sharing"}}));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("share_menu_folded_screen")).isEmpty());

  // The pointer on the state line: the buttons come back.
  beamora::testing::WarpPointer(UiDisplayName(), Centre(infoFrame).x(), Centre(infoFrame).y());
  ASSERT_TRUE(WaitUntilUi([&] { return btnFrame->isVisible(); }, 5s));
  EXPECT_TRUE(menu->property("expand").toString().isEmpty());
  // Under the pointer it stays open.
  EXPECT_TRUE(WaitUntilUi([&] { return menu->IsInHoverState() && !menu->GetHideTimer()->isActive(); }));
  EXPECT_FALSE(WaitUntilUi([&] { return !btnFrame->isVisible(); }, 3500ms));
  beamora::testing::WarpPointer(UiDisplayName(), 1270, 710);
  EXPECT_TRUE(TalkIdsOf(*cast, "StopCast").empty()) << "the shared display stayed";
  CloseMenu(menu);
}

// Without a compositing manager a translucent pixel shows black. In each
// state the server shows the menu's frames and, beside them, the window
// under it: from the first frame (before any timer ran), once folded to the
// state line with the pointer away, and opened again under the pointer
// (which then rests, so no input event carries the new shape along).
enum class MenuState { kFirstFrame, kFolded, kOpenedAgain };
struct ShapeRow {
  const char* name;
  MenuState state;
};

class ShareMenuShapeTest : public ShareMenuTest, public ::testing::WithParamInterface<ShapeRow> {};

TEST_P(ShareMenuShapeTest, ShowsTheFramesAndBesideThemWhatLiesUnder) {
  const ShapeRow row = GetParam();
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  window->hide();
  SetCast(window, FirstDisplay(), 1, 7);
  constexpr uint32_t kUnder = 0x30c060;
  auto under = CreateTestWindowInChild(UiDisplayName(), {"under", 0, 0, 1280, 240, {kUnder, kUnder, kUnder, kUnder}});
  ASSERT_TRUE(under);
  QPointer<ShareMenuDialogBase> menu = new ShareMenuDialogBase();
  menu->Init();
  menu->SetSharing(true);
  menu->SetShareHandle(FirstDisplay());
  menu->show();
  menu->ResetPos();
  // No timer of the menu's runs before its first frame is read.
  if (row.state == MenuState::kFirstFrame) menu->GetMaskTimer()->stop();
  ASSERT_TRUE(WaitUntilUi([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); }));
  auto* btnFrame = FindWidget<QFrame>(menu, QStringLiteral("BtnFrame"));
  auto* info = FindWidget<QFrame>(menu, QStringLiteral("shareInfoFrame"));
  ASSERT_TRUE(btnFrame && info);
  const auto shaped = [&] { return !menu->mask().isEmpty() && !menu->GetMaskTimer()->isActive(); };
  if (row.state != MenuState::kFirstFrame) {
    ASSERT_TRUE(
        WaitUntilUi([&] { return menu->property("expand").toString() == QStringLiteral("3") && shaped(); }, 10s));
  }
  if (row.state == MenuState::kOpenedAgain) {
    beamora::testing::WarpPointer(UiDisplayName(), Centre(info).x(), Centre(info).y());
    ASSERT_TRUE(
        WaitUntilUi([&] { return btnFrame->isVisible() && !menu->GetShowTimer()->isActive() && shaped(); }, 5s));
  }
  const auto shown = [&](QPoint local) {
    const QPoint at = menu->mapToGlobal(local);
    return beamora::testing::ReadScreenPixel(UiDisplayName(), at.x(), at.y()).value_or(0);
  };
  // Inside the frames shown: their own colours.
  const QRect infoRect(info->mapTo(menu, QPoint(0, 0)), info->size());
  std::vector<QRect> frames{infoRect};
  std::vector<std::pair<QPoint, uint32_t>> expected{{QPoint(infoRect.left() + 3, infoRect.center().y()), 0xe5484d}};
  if (btnFrame->isVisible()) {
    frames.push_back(btnFrame->geometry());
    expected.push_back({QPoint(btnFrame->geometry().center().x(), btnFrame->geometry().bottom() - 2), 0x1f2023});
  }
  // Anywhere else on the window: what lies under the menu.
  const QRect all = menu->rect();
  for (const QPoint local :
       {QPoint(2, 2), QPoint(2, infoRect.center().y()), QPoint(all.right() - 2, infoRect.center().y()),
        QPoint(2, all.bottom()), QPoint(all.right() - 2, all.bottom()), QPoint(all.center().x(), all.bottom())}) {
    const bool inFrame = std::any_of(frames.begin(), frames.end(),
                                     [&](const QRect& frame) { return frame.adjusted(-1, -1, 1, 1).contains(local); });
    if (!inFrame) expected.push_back({local, kUnder});
  }
  // The corner squares of each frame (its radius on a side): its own colour
  // or what lies under, never a blend with the black of a translucent pixel.
  std::vector<std::pair<QRect, uint32_t>> corners;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const QRect& frame = frames[i];
    const int r = i == 0 ? 4 : 8;
    for (const QPoint corner : {frame.topLeft(), QPoint(frame.right() - r + 1, frame.top()),
                                QPoint(frame.left(), frame.bottom() - r + 1),
                                QPoint(frame.right() - r + 1, frame.bottom() - r + 1)}) {
      corners.push_back({QRect(corner, QSize(r, r)), expected[i].second});
    }
  }
  std::string wrong;
  const auto matches = [&] {
    wrong.clear();
    for (const auto& [local, colour] : expected) {
      if (const uint32_t pixel = shown(local); pixel != colour) {
        char text[64];
        std::snprintf(text, sizeof text, " at %d,%d %06x not %06x;", local.x(), local.y(), pixel, colour);
        wrong += text;
      }
    }
    for (const auto& [square, colour] : corners) {
      for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x) {
          const uint32_t pixel = shown(QPoint(x, y));
          if (pixel == colour || pixel == kUnder || wrong.size() > 600) continue;
          char text[80];
          std::snprintf(text, sizeof text, " corner pixel %d,%d %06x not %06x;", x, y, pixel, colour);
          wrong += text;
        }
      }
    }
    return wrong.empty();
  };
  EXPECT_TRUE(WaitUntilUi(matches, 2s)) << row.name << ":" << wrong;
  EXPECT_FALSE(
      beamora::testing::SaveScreenScreenshot(QStringLiteral("shape_") + QString::fromUtf8(row.name)).isEmpty());
  CloseMenu(menu);
}

INSTANTIATE_TEST_SUITE_P(States, ShareMenuShapeTest,
                         ::testing::Values(ShapeRow{"FirstFrame", MenuState::kFirstFrame},
                                           ShapeRow{"Folded", MenuState::kFolded},
                                           ShapeRow{"OpenedAgain", MenuState::kOpenedAgain}),
                         [](const ::testing::TestParamInfo<ShapeRow>& info) { return std::string(info.param.name); });

// Near the top it snaps up when the fold countdown starts; dragging moves
// only sideways.
TEST_F(ShareMenuTest, SnapsToTheTopAndDragsOnlySideways) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  SetCast(window, FirstDisplay(), 1, 7);
  auto menu = OpenMenu(FirstDisplay());
  const int top = QGuiApplication::primaryScreen()->availableGeometry().top();
  struct Row {
    int below;
    int expected;
  };
  for (const Row row : {Row{9, top}, Row{10, top + 10}, Row{0, top}}) {
    SCOPED_TRACE(row.below);
    menu->move(menu->x(), top + row.below);
    menu->SlotOnHoverStateChange();  // not hovered: the countdown starts
    EXPECT_EQ(menu->y(), row.expected);
    EXPECT_TRUE(menu->GetHideTimer()->isActive());
  }

  auto* btnFrame = FindWidget<QFrame>(menu, QStringLiteral("BtnFrame"));
  ASSERT_NE(btnFrame, nullptr);
  UiLogCapture log;
  const QPoint local(4, 4);
  const int x0 = menu->x();
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(btnFrame, &event);
  };
  const QPoint from = btnFrame->mapToGlobal(local);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, from + QPoint(-120, 37), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, from + QPoint(-100, 90), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(menu->x(), x0 - 100);
  EXPECT_EQ(menu->y(), menu->GetTopLine());
  send(QEvent::MouseButtonRelease, from + QPoint(-100, 90), Qt::LeftButton, Qt::NoButton);
  send(QEvent::MouseMove, from + QPoint(50, 0), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(menu->x(), x0 - 100) << "no move after the release";
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"[eventFilter] Xmove("}), 2);
  CloseMenu(menu);
}

// Placed at the top of the shared display, or of the screen under a shared
// window, centred; a display change places it again after 500 ms.
TEST_F(ShareMenuTest, PlacedOnTheSharedSourceAndAgainAfterDisplayChanges) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  std::vector<ShareSourceInfo> displays;
  GetScreenList(displays);
  ASSERT_FALSE(displays.empty());
  auto shared = CreateTestWindowInChild(UiDisplayName(), {"shared", 700, 400, 300, 200, {}});
  ASSERT_TRUE(shared);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Row {
    const char* name;
    long long handle;
    int kind;
    bool hardCode;
    const char* line;  // the placement's log line, empty: the default screen
  };
  const Row rows[] = {
      {"display", displays.front().handle, 1, false, "[ResetPos] top type 1"},
      {"window", static_cast<long long>(shared->id()), 2, false, "[ResetPos] top type 2"},
      {"nothing shared", 0x7ffffff0, 2, false, ""},
      {"hard-code pod: the first display", 0x7ffffff0, 2, true, "[ResetPos] top type 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DpxInfo pod;
    pod.hardCode = row.hardCode;
    window->SetDpxInfo(pod);
    SetCast(window, row.handle, row.kind, 3);
    UiLogCapture log;
    auto menu = OpenMenu(row.handle);
    EXPECT_EQ(menu->pos(), QPoint(screen.left() + (screen.width() - menu->width()) / 2, screen.top()));
    EXPECT_EQ(log.Count("ShareMenuDialogBase", {"[ResetPos] top type"}), *row.line ? 1 : 0);
    if (*row.line) {
      EXPECT_EQ(log.Count("ShareMenuDialogBase", {row.line}), 1);
    }
    CloseMenu(menu);
  }

  window->SetDpxInfo(DpxInfo{});
  SetCast(window, displays.front().handle, 1, 3);
  auto menu = OpenMenu(displays.front().handle);
  const QPoint placed = menu->pos();
  UiLogCapture log;
  for (const bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    menu->move(placed + QPoint(-150, 0));
    if (primary) {
      ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "primaryScreenChanged", Q_ARG(QScreen*, QGuiApplication::primaryScreen())));
    } else {
      ASSERT_TRUE(QMetaObject::invokeMethod(QGuiApplication::primaryScreen(), "geometryChanged",
                                            Q_ARG(QRect, QGuiApplication::primaryScreen()->geometry())));
    }
    EXPECT_TRUE(menu->GetScreenTimer()->isActive());
    EXPECT_EQ(menu->GetScreenTimer()->interval(), 500);
    ASSERT_TRUE(WaitUntilUi([&] { return menu->pos() == placed; }, 3s));
  }
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"onScreenGeometryChanged"}), 1);
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"onPrimaryScreenChanged"}), 2);
  // The connections were made again: a later change is still followed.
  ASSERT_TRUE(QMetaObject::invokeMethod(QGuiApplication::primaryScreen(), "geometryChanged",
                                        Q_ARG(QRect, QGuiApplication::primaryScreen()->geometry())));
  EXPECT_EQ(log.Count("ShareMenuDialogBase", {"onScreenGeometryChanged"}), 2);
  CloseMenu(menu);
}

// The watch ends the cast once the shared window or display is gone, with
// the toast; a hard-code pod's share is never ended by it.
TEST_F(ShareMenuTest, GoneSourceEndsTheCastOnceWithTheToast) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  beamora::testing::ToastSpy toasts(TipsMgr::instance());
  ASSERT_TRUE(toasts.IsValid());
  struct Row {
    const char* name;
    int kind;
    bool closeWindow;   // kind 2: the shared window closes
    long long display;  // kinds 1 and 6: the display id shared
    bool hardCode;
    bool ends;
  };
  const long long monitorId = FirstDisplay();
  ASSERT_GE(monitorId, 0);
  const Row rows[] = {
      {"window closes", 2, true, 0, false, true},
      {"window stays", 2, false, 0, false, false},
      {"hard-code pod, window closes", 2, true, 0, true, false},
      {"display present", 1, false, monitorId, false, false},
      {"display unknown", 1, false, monitorId + 4242, false, true},
      {"extended display unknown", 6, false, monitorId + 4242, false, true},
      {"unknown kind", 4, false, 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DpxInfo pod;
    pod.hardCode = row.hardCode;
    window->SetDpxInfo(pod);
    auto shared = CreateTestWindowInChild(UiDisplayName(), {"shared", 300, 200, 400, 300, {}});
    ASSERT_TRUE(shared);
    const long long handle = row.kind == 2 ? static_cast<long long>(shared->id()) : row.display;
    SetCast(window, handle, row.kind, 31);
    auto menu = OpenMenu(handle);
    QSignalSpy stops(menu.data(), &ShareMenuDialogBase::sigStopBtnClick);
    const auto castCalls = cast->Calls().size();
    const int toastsBefore = toasts.Count();
    UiLogCapture log;
    if (row.closeWindow) shared.reset();
    if (row.ends) {
      ASSERT_TRUE(WaitUntilUi([&] { return stops.count() == 1; }, 3s));
      // The module's stop is queued on the logic executor.
      ASSERT_TRUE(WaitUntilUi([&] { return cast->Calls().size() == castCalls + 1 && !TalkIdsOf(*video, "StopShareCapture").empty(); }));
      EXPECT_EQ(TalkIdsOf(*cast, "StopCast").back(), 31);
      EXPECT_EQ(TalkIdsOf(*video, "StopShareCapture").back(), 31);
      EXPECT_EQ(cast->Calls().size(), castCalls + 1);
      ASSERT_TRUE(toasts.WaitForRequests(toastsBefore + 1));
      const auto tip = toasts.Request(toastsBefore).value<ShowTipInfo>();
      EXPECT_EQ(tip.strText, Source("talk.Sharing ended due to the sharing window being closed"));
      EXPECT_EQ(tip.eTopTipType, TOP_TIP_NOTICE);
      EXPECT_EQ(tip.nTipKind, 0);
      EXPECT_EQ(log.Count("ShareMenuDialogBase",
                          {"window invalid type [" + std::to_string(row.kind) + "] handleId [" +
                           std::to_string(handle) + "]"}),
                1);
      EXPECT_FALSE(menu->GetWatchTimer()->isActive());
    } else {
      // Four rounds of the watch see the source.
      EXPECT_FALSE(WaitUntilUi([&] { return stops.count() > 0; }, 2100ms));
      EXPECT_EQ(cast->Calls().size(), castCalls);
      EXPECT_TRUE(menu->GetWatchTimer()->isActive());
      EXPECT_EQ(menu->GetWatchTimer()->interval(), 500);
    }
    CloseMenu(menu);
  }
}

// Capture paused: the paused text, "Iconic" and no frame; resumed: back,
// with a frame around the cast's source and the menu included in a
// display's capture (never in a window's).
TEST_F(ShareMenuTest, CapturePauseAndResumeSwitchTheStateAndTheFrame) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  auto shared = CreateTestWindowInChild(UiDisplayName(), {"shared", 200, 150, 640, 360, {}});
  ASSERT_TRUE(shared);
  const long long id = static_cast<long long>(shared->id());
  for (const int kind : {2, 1}) {
    SCOPED_TRACE(kind);
    const long long handle = kind == 2 ? id : FirstDisplay();
    SetCast(window, handle, kind, 9);
    auto menu = OpenMenu(handle);
    auto* state = FindWidget<zxLabel>(menu, QStringLiteral("ShareStateText"));
    auto* info = FindWidget<QFrame>(menu, QStringLiteral("shareInfoFrame"));
    ASSERT_TRUE(state && info);
    const auto inclusions = Inclusions(*video).size();
    menu->SetShareIndicator(handle);
    ASSERT_NE(menu->GetShareIndicator(), nullptr);
    EXPECT_TRUE(menu->GetShareIndicator()->GetUpdateTimer()->isActive());

    RaiseVideoEvent(VideoEvent::CapturePause);
    ASSERT_TRUE(WaitUntilUi([&] { return state->text() == Shown("talk.Sharing has been paused"); }));
    EXPECT_EQ(state->property("type").toString(), QStringLiteral("Iconic"));
    EXPECT_EQ(info->property("type").toString(), QStringLiteral("Iconic"));
    EXPECT_EQ(menu->GetShareIndicator(), nullptr);
    if (kind == 2) {
      EXPECT_FALSE(SaveScreenshot(menu, QStringLiteral("share_menu_paused")).isEmpty());
      EXPECT_TRUE(beamora::testing::ExpectTextsVisible(menu, {{"ShareStateText", "talk.Sharing has been paused"}}));
    }

    RaiseVideoEvent(VideoEvent::Broken);  // ignored
    RaiseVideoEvent(VideoEvent::CaptureResume);
    ASSERT_TRUE(WaitUntilUi([&] { return state->text() == Shown("talk.sharing"); }));
    EXPECT_EQ(state->property("type").toString(), QStringLiteral("Normal"));
    EXPECT_EQ(info->property("type").toString(), QStringLiteral("Normal"));
    ASSERT_NE(menu->GetShareIndicator(), nullptr);
    const auto all = Inclusions(*video);
    const std::vector<std::pair<int, std::vector<long long>>> added(all.begin() + inclusions, all.end());
    const std::vector<long long> own{static_cast<long long>(menu->winId())};
    if (kind == 2) {
      EXPECT_TRUE(added.empty());
      menu->GetShareIndicator()->SlotUpdateRect();
      EXPECT_EQ(menu->GetShareIndicator()->geometry(), QRect(QPoint(196, 146), QPoint(843, 513)));
    } else {
      const std::vector<std::pair<int, std::vector<long long>>> twice{{9, own}, {9, own}};
      EXPECT_EQ(added, twice);
    }
    CloseMenu(menu);
  }
}

// The main window's share steps: the menu made per source and kept for the
// same one, its stop button ending the cast and bringing the page back, the
// inclusion of its window, disconnect and quit taking it down.
TEST_F(ShareMenuTest, MainWindowMakesKeepsAndEndsTheMenuWithTheShare) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  window->ChangeMainWidgetShow(2);
  auto first = CreateTestWindowInChild(UiDisplayName(), {"first", 100, 100, 500, 300, {}});
  auto second = CreateTestWindowInChild(UiDisplayName(), {"second", 400, 300, 500, 300, {}});
  ASSERT_TRUE(first && second);
  const auto firstId = static_cast<long long>(first->id());
  const auto secondId = static_cast<long long>(second->id());
  UiLogCapture log;

  // The cast record reaches the projection page.
  SetCast(window, firstId, 2, 12);
  EXPECT_TRUE(window->GetProjectionWidget()->GetContentShareWidget()->IsSharing());
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  EXPECT_FALSE(window->isVisible());
  QPointer<ShareMenuDialogBase> menu = window->GetShareMenuDialog();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->IsSharing());
  EXPECT_EQ(menu->GetShareHandle(), firstId);
  ASSERT_NE(menu->GetShareIndicator(), nullptr);
  menu->GetShareIndicator()->SlotUpdateRect();
  EXPECT_EQ(menu->GetShareIndicator()->GetCurrentRect(), QRect(100, 100, 500, 300));
  EXPECT_TRUE(Inclusions(*video).empty()) << "a shared window includes nothing";
  window->UpdateShareIncludeWindows();
  EXPECT_TRUE(Inclusions(*video).empty());

  // The same source again keeps the menu; another replaces it.
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  EXPECT_EQ(window->GetShareMenuDialog(), menu.data());
  EXPECT_EQ(log.Count("AppFrameWindow", {"SlotStartShare  windowId without change " + std::to_string(firstId)}), 1);
  SetCast(window, secondId, 2, 12);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  ASSERT_TRUE(WaitUntilUi([&] { return menu.isNull(); }));
  menu = window->GetShareMenuDialog();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetShareHandle(), secondId);
  QPointer<ShareIndicatorDialog> frame = menu->GetShareIndicator();
  ASSERT_NE(frame, nullptr);
  frame->SlotUpdateRect();
  ASSERT_TRUE(WaitUntilUi([&] { return frame->isVisible() && menu->isVisible(); }));
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("share_menu_sharing_screen")).isEmpty());

  // A display share includes the menu's window, once its capture runs: the
  // cast's start comes before the room's, which makes the video session.
  ProjectionInfo info = window->GetCastInfo();
  info.kind = 1;
  window->SetCastInfo(info);
  window->SetShareCaptureTalkId(-1);
  window->UpdateShareIncludeWindows();
  EXPECT_TRUE(Inclusions(*video).empty());
  window->SetShareCaptureTalkId(12);
  window->UpdateShareIncludeWindows();
  const std::vector<std::pair<int, std::vector<long long>>> included{
      {12, {static_cast<long long>(menu->winId())}}};
  EXPECT_EQ(Inclusions(*video), included);
  info.kind = 2;
  window->SetCastInfo(info);

  // The switch button brings the page back with the record; the stop
  // button ends the cast and the menu.
  auto buttons = menu->findChildren<IconTextButton*>(QStringLiteral("ContentBtn"));
  ASSERT_EQ(buttons.size(), 2);
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  ASSERT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));
  EXPECT_EQ(log.Count("AppFrameWindow", {"SlotChangeShare ChangeShare"}), 1);
  window->hide();
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_TRUE(WaitUntilUi([&] { return TalkIdsOf(*cast, "StopCast") == std::vector<int>{12}; }));
  EXPECT_TRUE(WaitUntilUi([&] { return TalkIdsOf(*video, "StopShareCapture") == std::vector<int>{12}; }));
  EXPECT_EQ(DriverAudioMgr::Instance()->Requests() & DriverAudioMgr::kShareAudioBit, 0);
  ASSERT_TRUE(WaitUntilUi([&] { return menu.isNull() && frame.isNull(); }));
  EXPECT_EQ(window->GetShareMenuDialog(), nullptr);
  const ProjectionInfo stopped = window->GetCastInfo();
  EXPECT_FALSE(stopped.sharing);
  EXPECT_EQ(stopped.handle, 0);
  EXPECT_EQ(stopped.kind, -1);
  EXPECT_EQ(stopped.talkId, -1);
  EXPECT_FALSE(window->GetProjectionWidget()->GetContentShareWidget()->IsSharing());
  EXPECT_TRUE(WaitUntilUi([&] { return window->isVisible(); }));

  // Disconnect while sharing stops the share through the menu first.
  SetCast(window, firstId, 2, 14);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  menu = window->GetShareMenuDialog();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotDisconnect"));
  EXPECT_TRUE(WaitUntilUi([&] { return TalkIdsOf(*cast, "StopCast") == std::vector<int>{12, 14}; }));
  ASSERT_TRUE(WaitUntilUi([&] { return menu.isNull(); }));
  EXPECT_EQ(window->GetCastInfo().talkId, -1);
  int page = -1;
  EXPECT_EQ(window->GetCurrentPage(page), 0);

  // A menu whose window is closed leaves nothing behind; a stop afterwards
  // only resets the record.
  SetCast(window, secondId, 2, 16);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  menu = window->GetShareMenuDialog();
  ASSERT_NE(menu, nullptr);
  menu->close();
  ASSERT_TRUE(WaitUntilUi([&] { return menu.isNull(); }));
  EXPECT_EQ(window->GetShareMenuDialog(), nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStopShare"));
  EXPECT_EQ(window->GetCastInfo().talkId, -1);
  window->UpdateShareIncludeWindows();

  // Quit takes a running menu down too.
  window->ChangeMainWidgetShow(2);
  SetCast(window, firstId, 2, 15);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  menu = window->GetShareMenuDialog();
  ASSERT_NE(menu, nullptr);
  window->QuitApp(false);
  ASSERT_TRUE(WaitUntilUi([&] { return menu.isNull(); }));
  EXPECT_EQ(TalkIdsOf(*cast, "StopCast"), (std::vector<int>{12, 14, 15}));
}

// The display's tile pictures the screen as it is while the page shows: on
// this screen, black but for the main window. After a share, which hides
// the window, the picture is taken again once the window is back.
TEST_F(ShareMenuTest, AfterAShareTheDisplayTilePicturesTheScreenWithTheWindowBack) {
  // The platform's pictures, counted as they are made.
  auto runs = std::make_shared<std::atomic<int>>(0);
  ShareSourceFunctions functions = GetShareSourceFunctions();
  functions.preview = [preview = functions.preview, runs](const SharePreviewTaskParam& param) {
    SharePreviewTaskResult result = preview(param);
    ++*runs;
    return result;
  };
  SetShareSourceFunctions(functions);
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  window->ChangeMainWidgetShow(2);
  ContentShareListItem* tile = nullptr;
  ASSERT_TRUE(WaitUntilUi([&] {
    for (auto* each : window->findChildren<ContentShareListItem*>(QStringLiteral("ContentShareListItem")))
      if (each->GetShareSourceInfo().type == 1 && each->isVisible()) tile = each;
    return tile != nullptr;
  }));
  auto* picture = FindWidget<QLabel>(tile, QStringLiteral("ExeIcon"));
  ASSERT_NE(picture, nullptr);
  // The share of the picture's pixels the server shows other than black.
  const auto lit = [&] {
    const QPoint at = picture->mapToGlobal(QPoint(0, 0));
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, at.x(), at.y(), picture->width(), picture->height())
                             .toImage();
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) count += (shown.pixel(x, y) & 0xffffff) != 0;
    return shown.isNull() ? 0.0 : double(count) / (shown.width() * shown.height());
  };
  const auto settled = [&] {
    return !tile->GetPreviewTask()->IsBusy() && !tile->GetPreviewTask()->IsPending() && !picture->pixmap(Qt::ReturnByValue).isNull();
  };
  ASSERT_TRUE(WaitUntilUi(settled));
  EXPECT_TRUE(WaitUntilUi([&] { return lit() > 0.2; })) << lit();
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("before_share")).isEmpty());

  SetCast(window, FirstDisplay(), 1, 31);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  ASSERT_TRUE(WaitUntilUi([&] { return !window->isVisible() && window->GetShareMenuDialog(); }));
  QPointer<ShareMenuDialogBase> menu = window->GetShareMenuDialog();
  QSignalSpy pictured(tile->GetPreviewTask(), &CSingleQueneTaskNotify::SignalTaskFinish);
  const int ran = runs->load();
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStopShare"));
  // A picture asked for before the window is drawn again races its drawing:
  // such a run is let finish before this thread can draw the window.
  if (tile->GetPreviewTask()->IsBusy()) beamora::testing::WaitUntil([&] { return runs->load() > ran; });
  ASSERT_TRUE(WaitUntilUi([&] { return menu.isNull() && window->isVisible(); }));
  ASSERT_TRUE(WaitUntilUi([&] { return !pictured.isEmpty() && settled(); }));
  EXPECT_TRUE(WaitUntilUi([&] { return lit() > 0.2; })) << lit() << " of the picture lit";
  EXPECT_FALSE(beamora::testing::SaveScreenScreenshot(QStringLiteral("after_share")).isEmpty());
}

// The stop click hands the modules' stop to the logic executor: the click
// is done while the cast module still stops. On the fake clock a click that
// waited for the module would wait until the module gave up on it.
TEST_F(ShareMenuTest, TheStopClickDoesNotWaitForTheModulesStop) {
  AppFrameWindow* window = OpenWindow();
  ASSERT_NE(window, nullptr);
  window->ChangeMainWidgetShow(2);
  auto shared = CreateTestWindowInChild(UiDisplayName(), {"shared", 100, 100, 500, 300, {}});
  ASSERT_TRUE(shared);
  SetCast(window, static_cast<long long>(shared->id()), 2, 21);
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "SlotStartShare"));
  QPointer<ShareMenuDialogBase> menu = window->GetShareMenuDialog();
  ASSERT_NE(menu, nullptr);
  const auto buttons = menu->findChildren<IconTextButton*>(QStringLiteral("ContentBtn"));
  ASSERT_EQ(buttons.size(), 2);
  marl::base::threading::FakeClock clock;  // a waiting call never times out
  std::atomic<bool> clicked{false};
  std::atomic<bool> heldPastTheClick{false};
  cast->SetScript([&](const marl::cast::test::FakeCast::Call& call) -> std::any {
    if (call.name == "StopCast") {
      // The module stops only once the click is over (or gives up after 10 s).
      heldPastTheClick = beamora::testing::WaitUntil([&] { return clicked.load(); }, 10s);
    }
    return true;
  });
  const auto calls = cast->Calls().size();
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  clicked = true;
  ASSERT_TRUE(cast->WaitFinished(calls + 1, 15s));
  EXPECT_TRUE(heldPastTheClick) << "the click waited for the cast module's stop";
  EXPECT_EQ(TalkIdsOf(*cast, "StopCast"), std::vector<int>{21});
  EXPECT_TRUE(WaitUntilUi([&] { return TalkIdsOf(*video, "StopShareCapture") == std::vector<int>{21}; }));
  EXPECT_TRUE(WaitUntilUi([&] { return menu.isNull() && !window->GetCastInfo().sharing; }));
  cast->SetScript({});
}

}  // namespace
