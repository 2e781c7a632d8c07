#pragma once
// A titleless confirmation whose button starts a new instance of the
// application's own executable (no script, no shell). The application itself
// does not quit here. Deleted when closed. UI thread only.

#include "marlui/message_dialog.h"

class RebootDialog : public TipDialogWithNoTitle {
  Q_OBJECT

 public:
  explicit RebootDialog(QWidget* parent = nullptr);
  ~RebootDialog() override;

 public slots:
  void OnRebootClicked();

 private:
  void RestartApplication();
};
