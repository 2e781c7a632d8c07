#pragma once
// Rows of the built-in region tables. A null text keeps the field's reset
// value; "" sets it empty; a text or tool tip names a translation key. A
// flag of -1 keeps its reset value.

namespace uibusiness::region {

struct RegionActionRow {
  const char* actionName;
  const char* widgetType;
  const char* buttonName;
  const char* settingActionName;
  const char* text;
  const char* toolTip;
  const char* extraString;
  signed char extraBool;
  signed char flagA;
  signed char flagB;
  signed char flagC;
};

struct RegionGroupRow {
  const char* action;
  const char* group;
};

struct RegionExtraRow {
  const char* region;
  bool value;
};

}  // namespace uibusiness::region
