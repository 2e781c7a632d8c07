#pragma once
// The trigger data of a twin-id action: two ids, the data handed on and
// the confirmation dialog's parent. Travels in a QVariant (meta type
// "ACTION_WRAPPER_ACTION_DATA").

#include <QMetaType>
#include <QVariant>
#include <QWidget>

#include "uibusiness/uibusiness_export.h"

struct UIBUSINESS_EXPORT ACTION_WRAPPER_ACTION_DATA {
  ACTION_WRAPPER_ACTION_DATA() { reset(); }
  ACTION_WRAPPER_ACTION_DATA(const ACTION_WRAPPER_ACTION_DATA& other) = default;
  ACTION_WRAPPER_ACTION_DATA& operator=(const ACTION_WRAPPER_ACTION_DATA& other);
  // Same object, else equal ids, data (QVariant ==) and parent pointer.
  bool operator==(const ACTION_WRAPPER_ACTION_DATA& other) const;
  bool operator!=(const ACTION_WRAPPER_ACTION_DATA& other) const { return !(*this == other); }
  void reset();

  int nFirstId;
  int nSecondId;
  QVariant varData;  // a QStringList is also the confirmation text's arguments
  QWidget* pParent;  // not owned
};

Q_DECLARE_METATYPE(ACTION_WRAPPER_ACTION_DATA)

// When `data` holds the record: its fields into the outputs, true; else
// false and the outputs untouched.
UIBUSINESS_EXPORT bool JudgeCommonActionData(const QVariant& data, int& firstId, int& secondId, QVariant& varData,
                                             QWidget*& parent);
