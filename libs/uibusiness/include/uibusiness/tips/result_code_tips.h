#pragma once
// Result codes and the tips that name them. Any thread (the lookups of the
// translation manager are reads).

#include <QString>

#include "uibusiness/uibusiness_export.h"

// True for 900200 only.
UIBUSINESS_EXPORT bool isSuccessCode(int code);

// The display text of the code's tip key through zxTranslateMgr
// (GetTranslateSource; GetTranslateResult for the one row that asks for it),
// returned unchanged ("%1" stays). A code without a row answers an empty
// text and asks the translation manager nothing.
UIBUSINESS_EXPORT QString ConvertToTip(int code);
