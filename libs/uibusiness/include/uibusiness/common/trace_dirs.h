#pragma once
// Where traces, dumps and the application's settings file lie. Any thread;
// the folder functions touch only the file system.

#include <QDir>
#include <QString>

#include "uibusiness/uibusiness_export.h"

namespace uibusiness::common {

// "<data>/trace", <data> being Qt's AppDataLocation, made with every missing
// level. A level that cannot be made or entered is passed over: the QDir
// stands on the last level reached.
UIBUSINESS_EXPORT QDir GetTraceDir();
// "<trace>/dump", made owner-only (0700) when missing: crash reports hold memory.
UIBUSINESS_EXPORT QDir GetTraceDumpDir();
// "<trace>/wire", made when missing.
UIBUSINESS_EXPORT QDir GetWireDumpDir();
// "<trace>/voice", made when missing.
UIBUSINESS_EXPORT QDir GetAudioDumpDir();
// "<executable folder>/../Resources/qt.conf" (without a Resources folder,
// "<executable folder>/../qt.conf"); makes and checks nothing.
UIBUSINESS_EXPORT QString GetQtConfPath();

}  // namespace uibusiness::common
