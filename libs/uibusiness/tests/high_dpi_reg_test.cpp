/*
 * Checks the table that gives each window kind its ordered list of style sheet names, and then the
 * styling registry filled from it. The first test reads the table directly for unique kinds, list
 * lengths, totals and chosen rows. The second registers the table and looks the lists up again by
 * kind. List comparisons are order-sensitive, so moving a name within a row fails just as dropping
 * it does.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include "high_dpi/high_dpi_table.h"
#include "marlui/zx_style.h"
#include "uibusiness/high_dpi/high_dpi_reg.h"

namespace {

using uibusiness::high_dpi::kHighDpiRows;

// Skips null slots wherever they stand, so a gap in the middle of a row would not show in the
// result. The table test walks the raw slots for that reason.
QStringList Sheets(const uibusiness::high_dpi::HighDpiRow& row) {
  QStringList sheets;
  for (const char* s : row.sheets) {
    if (s) sheets << s;
  }
  return sheets;
}

TEST(HighDpiRegistration, TableHoldsEachKindOnceWithTheGivenRows) {
  // Fatal on purpose: the spot checks below index up to row 66, which would read past the end of a
  // shorter table.
  ASSERT_EQ(kHighDpiRows.size(), 66u);
  QSet<QString> kinds;
  int combine = 0;
  int frame = 0;
  for (const auto& row : kHighDpiRows) {
    EXPECT_FALSE(kinds.contains(row.kind)) << row.kind;
    kinds.insert(row.kind);
    const QStringList sheets = Sheets(row);
    EXPECT_GE(sheets.size(), 1) << row.kind;
    EXPECT_LE(sheets.size(), 12) << row.kind;
    // No gap inside a list.
    bool ended = false;
    // Once a null slot is seen, a name after it fails: a, b, null passes, while a, null, b does
    // not.
    for (const char* s : row.sheets) {
      if (!s) {
        ended = true;
      }
      else {
        EXPECT_FALSE(ended) << row.kind;
      }
    }
    // contains() adds 0 or 1, so these totals count rows that use the sheet, not how often it is
    // named.
    combine += sheets.contains("combinewidgets");
    frame += sheets.contains("framebase");
  }
  EXPECT_EQ(combine, 58);
  EXPECT_EQ(frame, 59);

  struct Given {
    int number;
    const char* kind;
    QStringList sheets;
  };
  const Given given[] = {
      {1, "PopTip", {"popuptip"}},
      {2, "PopMenu", {"popmenu"}},
      {5, "MessageDialog", {"combinewidgets", "framebase", "avatar", "message_dialog"}},
      {8, "BaseWindow", {"combinewidgets", "framebase"}},
      {10, "ScreenMark", {"screen_mark"}},
      {13, "TalkWnd", {"avatar", "combinewidgets", "framebase", "talkwnd", "message_dialog", "invite", "video_view",
                       "toast_tip_widget", "chat_barrage_frame", "coopshare_white_board", "wait_presenter_dialog",
                       "conf_asr_widget"}},
      {20, "MeetingLobbyDialog", {"combinewidgets", "framebase", "meeting_lobby_dialog"}},
      {25, "ControlCamerDialog", {"combinewidgets", "framebase", "message_dialog", "control_camera_dialog"}},
      {26, "RoomPopopWindow", {"combinewidgets", "framebase", "room_popup_window", "conf_member_widget",
                               "conf_chat_widget", "conf_asr_widget", "avatar"}},
      {32, "ShareIndicatorDialog", {"framebase", "share_indicator_dialog"}},
      {36, "ToastTipWidget", {"combinewidgets", "framebase", "toast_tip_widget"}},
      {38, "MainWnd", {"mainwnd", "avatar", "combinewidgets", "framebase", "message_dialog", "invite"}},
      {44, "CoptToCLipBoard", {"combinewidgets", "avatar", "framebase", "copy_to_clip_board"}},
      {46, "ChatBarrageTransparentDesktop", {"chat_barrage_frame"}},
      {48, "PushToTalkWidget", {"combinewidgets", "push_to_talk_widget"}},
      {50, "ReplaceAvatarWindow", {"avatar", "replace_avatar", "framebase"}},
      {51, "PhoneDialog", {"combinewidgets", "framebase", "pbx_dialog"}},
      {57, "CDataMigrateDialog", {"data_migrate", "framebase"}},
      {61, "MeetingRemoteInputControlRequestDialog", {"combinewidgets", "framebase",
                                                      "meeting_remote_control_control_request_dialog",
                                                      "message_dialog"}},
      {62, "ProtraitOperationWidget", {"protrait_widget"}},
      {66, "EnterHosePasswordDialog", {"combinewidgets", "framebase", "message_dialog"}},
  };
  for (const Given& g : given) {
    // The given numbers start at 1, so number 66 reads index 65, the last row. Inserting or moving
    // a row shifts these numbers.
    const auto& row = kHighDpiRows[g.number - 1];
    EXPECT_STREQ(row.kind, g.kind);
    EXPECT_EQ(Sheets(row), g.sheets) << g.kind;
  }
}

TEST(HighDpiRegistration, RegisteredListsReachTheStyling) {
  // Registration has to come before the lookups, which read the registry and not the table.
  modDPI_RegAllFunc();
  EXPECT_EQ(getCommonTypeCombine("MessageDialog"),
            QStringList({"combinewidgets", "framebase", "avatar", "message_dialog"}));
  // TalkWnd puts avatar before combinewidgets, so this fails if registration sorts or regroups the
  // names.
  EXPECT_EQ(getCommonTypeCombine("TalkWnd").first(), "avatar");
  EXPECT_EQ(getCommonTypeCombine("TalkWnd").size(), 12);
  EXPECT_EQ(getCommonTypeCombine("TalkWnd").last(), "conf_asr_widget");
  for (const auto& row : kHighDpiRows) EXPECT_EQ(getCommonTypeCombine(row.kind), Sheets(row)) << row.kind;
}

}  // namespace
