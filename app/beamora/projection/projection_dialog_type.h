#pragma once
// The kinds of the application's notices and confirmations; a kind is the
// key under which ProjectionDialogMgr lists an open dialog. Values are
// stable; 4 is not assigned.

#include <QMetaType>

enum ProjectionDialogType : int {
  DialogConnectTimeout = 1,
  DialogExitConfirm = 2,
  DialogDisconnectDevice = 3,
  DialogMicPermission = 5,
  DialogAbnormalDevice = 6,
  DialogLogExport = 7,
  DialogExtendedModeInstall = 8,
  DialogExtendedDriverFailed = 9,
  DialogByodDriverInstall = 10,
  DialogByodDriverFailed = 11,
  DialogSoundDriverFailed = 12,
  DialogDriverReboot = 13,
  DialogResetDevice = 14,
  DialogAbnormalExit = 15,
  DialogBluetoothOff = 16,
};

Q_DECLARE_METATYPE(ProjectionDialogType)
