#pragma once
// The application's notice and confirmation dialog, one kind each
// (ProjectionDialogType). Layout modes: 0 confirm button only, 1 cancel and
// confirm, 2 the exit choice (minimise to the tray or exit, "don't ask
// again", cancel and confirm). Either button closes it; a closed dialog is
// deleted, and its kind leaves ProjectionDialogMgr's list as it is
// destroyed. It closes itself when the registry closes its kind. UI thread
// only.

#include <QString>

#include "marlui/message_dialog.h"
#include "marlui/zx_high_dpi.h"
#include "projection/projection_dialog_type.h"

class QCloseEvent;
class TextBrowser;
class zxCheckBox;
class zxLabel;
class zxPushButton;
class zxWidget;

class ProjectionMessageDialog : public MessageDialog, public zxHighDpiInterface {
  Q_OBJECT

 public:
  // `baseOption` is the UI library dialog's first option (true only for
  // DialogConnectTimeout); this UI library's message dialog has no options.
  ProjectionMessageDialog(QWidget* parent, bool baseOption, ProjectionDialogType type);
  ~ProjectionMessageDialog() override;

  // Builds the content for `mode`; once, right after construction.
  void InitUI(int mode);
  // Each setter takes a text or a marked translation source and does
  // nothing when its widget does not exist (the content text in mode 2).
  void SetTitleText(const QString& text);
  void SetContentText(const QString& text);
  void SetCancelButtonText(const QString& text);
  void SetConfirmButtonText(const QString& text);

  // A confirm-only notice (mode 0) of `type` unless one is open: the three
  // texts are translation keys; `topLevel` raises it after it is shown.
  static void ShowNoticeOnce(QWidget* parent, ProjectionDialogType type, const char* title, const char* text,
                             const char* confirm, bool topLevel);

  // The notice that a driver update needs a restart.
  static constexpr const char* kDriverRebootText =
      "talk.The driver update was successful. To ensure proper functioning of the audio features, please restart "
      "your computer.";

  ProjectionDialogType Type() const { return m_eType; }
  int ShowMode() const { return m_nShowMode; }
  bool MinimizeOnClose() const { return m_bMinimizeOnClose; }
  bool NoAskAgain() const { return m_bNoAskAgain; }

  // The heights fitted to a text whose document is `documentHeight` pixels
  // high: 68 for up to two lines of 20 px, else the document plus 8; the main
  // widget 38 and the dialog 104 more.
  struct Heights {
    int browser;
    int mainWidget;
    int dialog;
  };
  static Heights HeightsFor(double documentHeight);

 signals:
  void SignalExitConfirm();
  void Confirm();
  void Cancel();
  // Declared for listeners; this dialog never emits them.
  void Close();
  void CloseType(ProjectionDialogType eType);

 public slots:
  void CloseBoxClicked();
  void NoAskAgainBoxClicked();
  // Mode 2: stores the "don't ask again" state and the exit choice; every
  // mode then emits SignalExitConfirm.
  void SlotsConfirm();
  void SlotCloseTypeDialog(ProjectionDialogType eType);
  // Fits the heights to the text (modes 0 and 1); the language is ignored.
  void SlotUpdateMainWidget(const QString& lang = {});

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateCloseBoxes();

  ProjectionDialogType m_eType;
  int m_nShowMode = -1;
  zxLabel* m_titleLabel = nullptr;
  zxWidget* m_mainWidget = nullptr;
  TextBrowser* m_textBrowser = nullptr;
  QString m_contentText;
  zxCheckBox* m_minimizeBox = nullptr;
  zxCheckBox* m_exitBox = nullptr;
  zxCheckBox* m_noAskAgainBox = nullptr;
  zxPushButton* m_cancelBtn = nullptr;
  zxPushButton* m_confirmBtn = nullptr;
  bool m_bMinimizeOnClose = true;
  bool m_bNoAskAgain = false;
};
