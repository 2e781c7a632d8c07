/*
 * Tells the high-DPI support which style sheets belong to each kind of window or widget. A
 * constant table pairs a kind name with up to twelve sheet names, and modDPI_RegAllFunc walks it,
 * turning each row into a QString and a QStringList for modHighDpi_RegFunc. Nothing is kept here
 * between calls, so a kind gains or loses a sheet by an edit to its row alone.
 */
#include "high_dpi/high_dpi_table.h"

#include <QStringList>

#include "marlui/zx_style.h"
#include "uibusiness/high_dpi/high_dpi_reg.h"

namespace uibusiness::high_dpi {

// A new row needs kHighDpiRowCount raised with it: too many rows don't compile, while too few
// leave rows with a null kind that would still be registered, under an empty name and without
// sheets. TalkWnd fills all twelve sheet places, so a thirteenth needs a larger array in
// HighDpiRow. The strings reach modHighDpi_RegFunc exactly as spelled, so changing an odd spelling
// such as CoptToCLipBoard or DailDialog changes the registered name. A sheet needn't match its
// kind: PhoneDialog uses pbx_dialog, and EnterHosePasswordDialog has just message_dialog besides
// the two shared ones.
const std::array<HighDpiRow, kHighDpiRowCount> kHighDpiRows = {{
    {"PopTip", {"popuptip"}},
    {"PopMenu", {"popmenu"}},
    {"PersonInfoMenu", {"combinewidgets", "framebase", "person_info_menu"}},
    {"PersonalInfoDialog", {"combinewidgets", "framebase", "personal_info_dialog"}},
    {"MessageDialog", {"combinewidgets", "framebase", "avatar", "message_dialog"}},
    {"ImgTextIntroductionDialog", {"combinewidgets", "framebase", "img_text_introduction_dialog"}},
    {"NewMsgTip", {"combinewidgets", "new_msg_tip"}},
    {"BaseWindow", {"combinewidgets", "framebase"}},
    {"ConvertRecordingDialog", {"combinewidgets", "framebase", "convert_recording_dialog"}},
    {"ScreenMark", {"screen_mark"}},
    {"ASRCaptionWindow", {"combinewidgets", "framebase", "asr_caption_window"}},
    {"InviteDialog", {"combinewidgets", "framebase", "invite_dialog"}},
    {"TalkWnd", {"avatar", "combinewidgets", "framebase", "talkwnd", "message_dialog", "invite", "video_view", "toast_tip_widget", "chat_barrage_frame", "coopshare_white_board", "wait_presenter_dialog", "conf_asr_widget"}},
    {"PicViewer", {"combinewidgets", "framebase", "pic_viewer"}},
    {"VisitingCard", {"combinewidgets", "framebase", "visiting_card"}},
    {"AtMemberList", {"combinewidgets", "framebase", "at_member_list"}},
    {"ShareMenuDialog", {"combinewidgets", "framebase", "share_menu_dialog"}},
    {"FloatingVideoWindow", {"combinewidgets", "framebase", "floating_video_window"}},
    {"CallDetailDialog", {"combinewidgets", "framebase", "call_detail_dialog"}},
    {"MeetingLobbyDialog", {"combinewidgets", "framebase", "meeting_lobby_dialog"}},
    {"MeetingPrepareDialog", {"combinewidgets", "framebase", "meeting_prepare_dialog"}},
    {"JoinMeetingNeedLoginDialog", {"combinewidgets", "framebase", "join_meeting_need_login_dialog"}},
    {"MiniMeetingWindow", {"combinewidgets", "framebase", "mini_meeting_window"}},
    {"SharePopupDialog", {"combinewidgets", "framebase", "share_popup_dialog"}},
    {"ControlCamerDialog", {"combinewidgets", "framebase", "message_dialog", "control_camera_dialog"}},
    {"RoomPopopWindow", {"combinewidgets", "framebase", "room_popup_window", "conf_member_widget", "conf_chat_widget", "conf_asr_widget", "avatar"}},
    {"AppointHostDialog", {"combinewidgets", "framebase", "appoint_host_dialog"}},
    {"ContentShareDialog", {"combinewidgets", "framebase", "content_share_dialog"}},
    {"QAWindow", {"combinewidgets", "framebase", "qa_window"}},
    {"WaitPresenterDialog", {"combinewidgets", "framebase", "wait_presenter_dialog"}},
    {"EndOtherConferenceDialog", {"combinewidgets", "framebase", "end_other_conference_dialog"}},
    {"ShareIndicatorDialog", {"framebase", "share_indicator_dialog"}},
    {"DailDialog", {"combinewidgets", "framebase", "dail_dialog"}},
    {"EnableLobbyDialog", {"combinewidgets", "framebase", "enable_lobby_dialog"}},
    {"ChangeNameDialog", {"combinewidgets", "framebase", "change_name_dialog"}},
    {"ToastTipWidget", {"combinewidgets", "framebase", "toast_tip_widget"}},
    {"SVCDetailDialog", {"combinewidgets", "framebase", "svc_detail_dialog"}},
    {"MainWnd", {"mainwnd", "avatar", "combinewidgets", "framebase", "message_dialog", "invite"}},
    {"InternetDetailDialog", {"combinewidgets", "framebase", "internet_detail_dialog"}},
    {"WhiteBoardWindow", {"combinewidgets", "framebase", "white_board_window"}},
    {"WhiteBoardToolBar", {"combinewidgets", "framebase", "white_board_tool_bar"}},
    {"AudioIncentiveWindow", {"combinewidgets", "framebase", "audio_incentive_window"}},
    {"VoteDialog", {"combinewidgets", "framebase", "vote_dialog"}},
    {"CoptToCLipBoard", {"combinewidgets", "avatar", "framebase", "copy_to_clip_board"}},
    {"MsgNoticeWindow", {"combinewidgets", "framebase", "msg_notice_window"}},
    {"ChatBarrageTransparentDesktop", {"chat_barrage_frame"}},
    {"BookMeetingRoomFailedDialog", {"combinewidgets", "framebase", "book_meeting_room_failed_dialog"}},
    {"PushToTalkWidget", {"combinewidgets", "push_to_talk_widget"}},
    {"CtiBindDialog", {"combinewidgets", "framebase", "cti_bind_dialog"}},
    {"ReplaceAvatarWindow", {"avatar", "replace_avatar", "framebase"}},
    {"PhoneDialog", {"combinewidgets", "framebase", "pbx_dialog"}},
    {"PhoneIncomingDialog", {"combinewidgets", "framebase", "phone_incoming_dialog"}},
    {"PhoneMinDialog", {"combinewidgets", "framebase", "phone_min_dialog"}},
    {"PhoneOutgoingDialog", {"combinewidgets", "framebase", "phone_outgoing_dialog"}},
    {"PhoneTransferDialog", {"combinewidgets", "framebase", "phone_transfer_dialog"}},
    {"PhoneShrunkenOutgoingDialog", {"combinewidgets", "framebase", "phone_shrunken_outgoing_dialog"}},
    {"CDataMigrateDialog", {"data_migrate", "framebase"}},
    {"PreMeetingDialog", {"combinewidgets", "framebase", "pre_meeting_dialog"}},
    {"ChatRecordDetailDialog", {"combinewidgets", "framebase", "chat_record_detail_dialog"}},
    {"PhoneSharePopupDialog", {"combinewidgets", "framebase", "phone_share_popup_dialog"}},
    {"MeetingRemoteInputControlRequestDialog", {"combinewidgets", "framebase", "meeting_remote_control_control_request_dialog", "message_dialog"}},
    {"ProtraitOperationWidget", {"protrait_widget"}},
    {"NetworkDetectionDialog", {"combinewidgets", "framebase", "network_detection_dialog"}},
    {"DirectionMapDialog", {"combinewidgets", "framebase", "direction_map_dialog"}},
    {"RemoveMemberDialog", {"combinewidgets", "framebase", "remove_member_dialog"}},
    {"EnterHosePasswordDialog", {"combinewidgets", "framebase", "message_dialog"}},
}};

}  // namespace uibusiness::high_dpi

// Registers the rows from top to bottom, one call each. The table is made of constants alone, so
// it is ready even if this runs during static initialisation. A second call repeats the same
// registrations, as no record is kept of the first.
void modDPI_RegAllFunc() {
  for (const auto& row : uibusiness::high_dpi::kHighDpiRows) {
    // Built anew for each row, so no sheet carries over from the row before.
    QStringList sheets;
    // Goes through all twelve places and keeps the order of the row. PopTip, for example, has one
    // name and eleven nulls, and yields a list of one.
    for (const char* sheet : row.sheets) {
      // Without this test each unused place would add an empty string to the list, since
      // fromLatin1 turns a null pointer into a null QString.
      if (sheet) sheets.append(QString::fromLatin1(sheet));
    }
    // The names are plain ASCII, which Latin-1 decodes unchanged; a name with other characters
    // would need a different conversion.
    modHighDpi_RegFunc(QString::fromLatin1(row.kind), sheets);
  }
}
