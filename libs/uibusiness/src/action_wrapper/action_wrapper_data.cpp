/*
 * Gives an action record its copy, comparison and reset, and unpacks one from a QVariant into
 * separate output arguments. The type is registered by name with Qt's metatype system as this code
 * loads.
 */
#include "uibusiness/action_wrapper/action_wrapper_data.h"

namespace {
const int kMetaType = qRegisterMetaType<ACTION_WRAPPER_ACTION_DATA>("ACTION_WRAPPER_ACTION_DATA");
}  // namespace

ACTION_WRAPPER_ACTION_DATA& ACTION_WRAPPER_ACTION_DATA::operator=(const ACTION_WRAPPER_ACTION_DATA& other) {
  if (this != &other) {
    nFirstId = other.nFirstId;
    nSecondId = other.nSecondId;
    varData = other.varData;
    pParent = other.pParent;
  }
  return *this;
}

bool ACTION_WRAPPER_ACTION_DATA::operator==(const ACTION_WRAPPER_ACTION_DATA& other) const {
  if (this == &other) return true;
  return nFirstId == other.nFirstId && nSecondId == other.nSecondId && varData == other.varData &&
         pParent == other.pParent;
}

// Ids go back to -1 and the data to an invalid QVariant. The parent widget is only forgotten, not
// deleted.
void ACTION_WRAPPER_ACTION_DATA::reset() {
  nFirstId = -1;
  nSecondId = -1;
  varData = QVariant();
  pParent = nullptr;
}

bool JudgeCommonActionData(const QVariant& data, int& firstId, int& secondId, QVariant& varData, QWidget*& parent) {
  (void)kMetaType;
  // Checked before any output is written, so on false the caller's four variables keep their old
  // values.
  if (!data.canConvert<ACTION_WRAPPER_ACTION_DATA>()) return false;
  const auto record = data.value<ACTION_WRAPPER_ACTION_DATA>();
  firstId = record.nFirstId;
  secondId = record.nSecondId;
  varData = record.varData;
  parent = record.pParent;
  return true;
}
