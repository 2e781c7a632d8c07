/*
 * Declares a widget that takes clicks and region changes in through slots and reports out through
 * signals, so a host connects to it. Settings exist in two forms: DrawToolInfo, kept per tool in
 * m_infos, names its colour by enum, while DrawToolData, held once in m_current, carries a QColor.
 * ColorOf and GetMapTypeFromColor are the static bridge between the two forms. A new bar starts
 * with StyleClose and m_dirty false.
 */
#pragma once
// The drawing tool bar of a screenshot region: six tools, undo, redo,
// save-as, cancel and complete, and a property row of sizes or font sizes
// and eight colours. One size and colour is remembered per tool in the
// user profile. UI thread only.

#include <QColor>
#include <QMap>
#include <QRect>

#include "marlui/zx_drag_widget.h"
#include "uibusiness/uibusiness_export.h"

class QComboBox;
class zxPushButton;
class zxWidgetGroupManager;

class UIBUSINESS_EXPORT zxScreenshotDrawTool : public zxDragWidget {
  Q_OBJECT

 public:
  // Only the first two values are written out, so the tools count up from OpRectangle 0 to
  // OpMosaic 5. A tool inserted in the middle renumbers those behind it and changes the key order
  // of m_infos; a new one at the end leaves the others alone.
  enum DrawToolOpreatorType { OpNone = -1, OpRectangle = 0, OpRound, OpArrows, OpPen, OpTxt, OpMosaic };
  // Counts from 1 (ClrRed) to 8 (ClrBlack), so a plain 0 cast to this type names no colour.
  enum DrawToolColorType { ClrRed = 1, ClrGray, ClrGreen, ClrBlue, ClrPink, ClrYellow, ClrWhite, ClrBlack };
  enum ToolBarStyleType { StyleClose = 0, StyleShape, StyleText, StyleMosaic };

  struct DrawToolInfo {
    DrawToolOpreatorType type = OpNone;
    int size = 2;
    DrawToolColorType color = ClrRed;
  };
  // Until it is filled, color is an invalid QColor, while size already reads 2; test type or
  // color.isValid() before drawing with it.
  struct DrawToolData {
    DrawToolOpreatorType type = OpNone;
    int size = 2;
    QColor color;
  };

  zxScreenshotDrawTool(QWidget* parent, const int& id, const QString& name);
  ~zxScreenshotDrawTool() override;

  // Returned by value: the caller holds a snapshot that later clicks on the bar do not change.
  DrawToolData getCurrentDrawToolData();
  void SetTextEditStatus(int size, QColor color);
  int getSizeOfGroup() const;
  QColor getColorOfGroup() const;
  static DrawToolColorType GetMapTypeFromColor(const QColor& color);
  static QColor ColorOf(DrawToolColorType type);
  void NotifyTextColorChange();
  void NotifyTextFontChange();
  void AddShadow(QWidget*) {}
  ToolBarStyleType currentStyle() const { return m_style; }
  QRect selectionRect() const { return m_selection; }
  // Where the bar goes for `candidate`; adjusts it.
  QPoint checkGeometryValid(QRect& candidate);

 signals:
  void signalScreenShotOk();
  void signalScreenShotCancel();
  void signalScreenShotSave();
  void signalScreenShotUndo();
  void signalScreenShotRedo();
  void signalScreenShotOperator(bool bDraw);
  void signalTextSizeChange(int nTextSize);
  void signalTextColorChange(const QColor& clr);

 public slots:
  void onSizeChange(const QRect& rc);
  void onPostionChange(int x, int y);
  void onRectangleClick();
  void onRoundClick();
  void onArrowsClick();
  void onPenClick();
  void onTextClick();
  void onMosaicClick();
  void onLowClick();
  void onMidClick();
  void onHighClick();
  void onRedClick();
  void onGrayClick();
  void onGreenClick();
  void onBlueClick();
  void onPinkClick();
  void onYellowClick();
  void onWhiteClick();
  void onBlackClick();
  void onSaveClick();
  void onOkClick();
  void onCancelClick();
  void onUndoClick();
  void onRedoClick();
  void onTextSizeComboboxChange(int index);

 protected:
  void hideEvent(QHideEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent*) override {}
  // Dragging moves the bar inside its parent, not the parent's window.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void initUI();
  void initLayout();
  void initWgtGroup();
  void iniTextComboboxValue();
  void adjustStyleByType(ToolBarStyleType style);
  void resetToolStatus();
  void LoadUserCfg();
  void WriteUserCfg();
  void SetSizeData(DrawToolOpreatorType type, int size);
  void SetColorData(DrawToolOpreatorType type, DrawToolColorType color);
  void RefresWidgetStatus(const DrawToolInfo& info);
  void UpdateDrawToolDataByOpreatorType(DrawToolOpreatorType type);
  void ToolClicked(DrawToolOpreatorType type);
  void ColorClicked(DrawToolColorType color);
  void SizeClicked(zxPushButton* button);
  void PlaceBar();
  zxPushButton* Button(const QString& name) const;

  QRect m_selection;
  ToolBarStyleType m_style = StyleClose;
  zxWidgetGroupManager* m_tools = nullptr;
  zxWidgetGroupManager* m_colors = nullptr;
  zxWidgetGroupManager* m_sizes = nullptr;
  // QMap's operator[] inserts a default record for a missing tool, and that record says OpNone,
  // size 2 and red, not the tool used as key. Set type as well when adding an entry that way.
  QMap<DrawToolOpreatorType, DrawToolInfo> m_infos;
  bool m_dirty = false;
  DrawToolData m_current;
  QMap<QString, zxPushButton*> m_buttons;
  QWidget* m_operator = nullptr;
  QWidget* m_property = nullptr;
  QWidget* m_separator = nullptr;
  QWidget* m_bottom = nullptr;
  QWidget* m_attriLeft = nullptr;
  QWidget* m_lowLeftSpace = nullptr;
  QWidget* m_sizeContainer = nullptr;
  QWidget* m_colorContainer = nullptr;
  QComboBox* m_fontSize = nullptr;
  // The inline "class" declares QHBoxLayout on the spot, so this header needs no include for it.
  class QHBoxLayout* m_propertyRow = nullptr;
  bool m_dragging = false;
  QPoint m_dragOffset;
};
