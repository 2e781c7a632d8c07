#pragma once
// The about dialog: logo, product and version, the pod's version and serial
// number in pod pairing mode (else the update row, which follows the
// upgrade service and opens its update notice), the Qt acknowledgement with its licence texts, the two
// document buttons and the copyright line. One instance at most. UI thread
// only.

#include <QString>

#include "marlui/message_dialog.h"
#include "marlui/zx_high_dpi.h"

class QWidget;

class AboutDialog : public RoundShadowSimpleDialog, public zxHighDpiInterface {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  ~AboutDialog() override;

  // The open dialog, null when none exists.
  static AboutDialog* Instance();
  // The version text shown for `version`: unchanged when its tag is "qa"
  // (any case), else its semantic form.
  static QString VersionText(const QString& version);

  // Shows or hides the update row's widgets by the upgrade service's state
  // (1: a new version is known). Nothing in pod mode.
  void UpdateVersionState();

 private:
  void InitUI();
  void InitData();

  bool m_podMode;
};

// Creates the dialog (no parent) when none exists and brings it to the front.
void ShowAboutDialog();

// The folder of the Qt licence texts: three levels up from the theme's
// drawing folder, then "qt_licence" (absolute).
QString GetQtLicenceDir();
