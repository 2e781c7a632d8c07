/*
 * Runs a floating toolbar for marking up a screenshot: a row of tool and action buttons, with a
 * panel below it for the chosen tool's size, font size and colour. A tool click opens or closes
 * the panel and loads that tool's remembered settings from m_infos into the widgets. A size or
 * colour click marks a button, reads the marks back into m_current and stores the new value in
 * m_infos, which is loaded from the user profile at construction and written back at destruction
 * if it changed. Undo, redo, save, cancel and complete are only passed on as signals. The bar also
 * places itself beside the selection rectangle, and initUI must build the buttons before anything
 * looks them up by name.
 */
#include "uibusiness/screenshot/zx_screenshot_draw_tool.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "marlui/zx_buttons.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "marlui/zx_text_widgets.h"
#include "marlui/zx_translate_mgr.h"
#include "marlui/zx_widgets.h"
#include "uibusiness/env/user_env.h"
#include "uibusiness/status/widget_group_manager.h"

namespace {

// Ties a tool to its profile keys and default size, so that LoadUserCfg and WriteUserCfg go
// through the same rows and cannot drift apart.
struct ToolRow {
  zxScreenshotDrawTool::DrawToolOpreatorType type;
  const char* sizeKey;
  int sizeDefault;
  const char* colorKey;  // null: the text tool's colour
};

// Row order matters: the text row must come before the mosaic row, because LoadUserCfg hands the
// colour read for text on to the row that has no colour key.
constexpr ToolRow kToolRows[] = {
    {zxScreenshotDrawTool::OpRectangle, "short_cut_record_RectangleSize", 2, "short_cut_record_RectangleColor"},
    {zxScreenshotDrawTool::OpRound, "short_cut_record_RoundSize", 2, "short_cut_record_RoundColor"},
    {zxScreenshotDrawTool::OpArrows, "short_cut_record_ArrowsSize", 2, "short_cut_record_ArrowsColor"},
    {zxScreenshotDrawTool::OpPen, "short_cut_record_PenSize", 2, "short_cut_record_PenColor"},
    {zxScreenshotDrawTool::OpTxt, "short_cut_record_TxtSize", 16, "short_cut_record_TxtColor"},
    {zxScreenshotDrawTool::OpMosaic, "short_cut_record_MosaicSize", 2, nullptr},
};

// The value 16 must stay in this list, since iniTextComboboxValue selects it by value and it is
// also the default of the text row above.
constexpr int kFontSizes[] = {12, 16, 24, 36, 48, 60, 80};

// Describes what a tool button opens. ToolClicked copies openStatus and propertyType into dynamic
// properties of the separator and the property panel, and passes style to adjustStyleByType.
struct ToolButton {
  zxScreenshotDrawTool::DrawToolOpreatorType type;
  const char* button;
  zxScreenshotDrawTool::ToolBarStyleType style;
  const char* openStatus;
  const char* propertyType;
};

// Each drawing tool needs a row here, because ToolClicked uses the row it finds without a further
// check. The first four tools share the shape panel, while text and mosaic each have their own.
constexpr ToolButton kToolButtons[] = {
    {zxScreenshotDrawTool::OpRectangle, "zxPushButtonRectangle", zxScreenshotDrawTool::StyleShape, "Rectangle", "Normal"},
    {zxScreenshotDrawTool::OpRound, "zxPushButtonRoundness", zxScreenshotDrawTool::StyleShape, "Roundness", "Normal"},
    {zxScreenshotDrawTool::OpArrows, "zxPushButtonArrows", zxScreenshotDrawTool::StyleShape, "Arrows", "Normal"},
    {zxScreenshotDrawTool::OpPen, "zxPushButtonPen", zxScreenshotDrawTool::StyleShape, "Pen", "Normal"},
    {zxScreenshotDrawTool::OpTxt, "zxPushButtonText", zxScreenshotDrawTool::StyleText, "Text", "Normal"},
    {zxScreenshotDrawTool::OpMosaic, "zxPushButtonMosaic", zxScreenshotDrawTool::StyleMosaic, "Mosaic", "Mosaic"},
};

// Gives the object name under which initUI stores a colour's button in m_buttons. A number outside
// the enum falls out of the switch and gives null, which is why RefresWidgetStatus checks the
// range of a loaded colour first.
const char* ColorButtonName(zxScreenshotDrawTool::DrawToolColorType color) {
  switch (color) {
    case zxScreenshotDrawTool::ClrRed: return "zxPushButtonRed";
    case zxScreenshotDrawTool::ClrGray: return "zxPushButtonGray";
    case zxScreenshotDrawTool::ClrGreen: return "zxPushButtonGreen";
    case zxScreenshotDrawTool::ClrBlue: return "zxPushButtonBlue";
    case zxScreenshotDrawTool::ClrPink: return "zxPushButtonPink";
    case zxScreenshotDrawTool::ClrYellow: return "zxPushButtonYellow";
    case zxScreenshotDrawTool::ClrWhite: return "zxPushButtonWhite";
    case zxScreenshotDrawTool::ClrBlack: return "zxPushButtonBlack";
  }
  return nullptr;
}

// Looks a text up in two steps: the key gives a translation source, and the source gives the text
// to show.
QString Translated(const char* key) {
  auto* mgr = zxTranslateMgr::GetInstance();
  return mgr->GetTranslateResult(mgr->GetTranslateSource(QString::fromLatin1(key)));
}

float DpiValue() { return zxHighDpiObjectForMainWnd::getInstance()->getObjDpiValue(); }

// The bar's own look: a light panel, flat buttons, a mark on the chosen ones.
const char* kBarSheet = R"(
#zxWidgetOperator, #zxWidgetProperity { background: #ffffff; border: 1px solid #c9ced6; border-radius: 4px; }
#zxWidgetOperator QPushButton, #zxWidgetProperity QPushButton { border: none; border-radius: 3px;
  min-width: 26px; max-width: 26px; min-height: 26px; max-height: 26px; background: transparent; }
#zxWidgetOperator QPushButton:hover, #zxWidgetProperity QPushButton:hover { background: #eef1f5; }
#zxWidgetOperator QPushButton[selected="true"], #zxWidgetProperity QPushButton[selected="true"] { background: #c7d9ff; }
#zxLabelSep { min-width: 1px; max-width: 1px; min-height: 18px; background: #c9ced6; margin: 0 4px; }
#m_pBtnLowLeftSpace { min-width: 4px; max-width: 4px; }
#zxWidgetOperator, #zxWidgetProperity { padding: 2px; }
#pV8Space { min-height: 8px; max-height: 8px; }
#m_pCbbFontSize { min-width: 48px; }
)";

// A painted icon for a tool or action button.
QIcon ToolIcon(const QString& name) {
  // All shapes below use the coordinates of this 20 x 20 canvas, which matches the icon size set
  // in initUI. A name without a branch leaves it transparent; this happens for the colour buttons
  // until initUI gives them a swatch.
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(60, 66, 75), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (name == "zxPushButtonRectangle") {
    p.drawRect(QRectF(3.5, 4.5, 13, 11));
  } else if (name == "zxPushButtonRoundness") {
    p.drawEllipse(QRectF(3, 4, 14, 12));
  } else if (name == "zxPushButtonArrows") {
    p.drawLine(QPointF(4, 16), QPointF(15, 5));
    p.setBrush(QColor(60, 66, 75));
    p.drawPolygon(QPolygonF({QPointF(16, 4), QPointF(9.5, 5.5), QPointF(14.5, 10.5)}));
  } else if (name == "zxPushButtonPen") {
    p.drawLine(QPointF(5, 15), QPointF(15, 5));
    p.drawLine(QPointF(4, 16), QPointF(6.5, 15.5));
  } else if (name == "zxPushButtonText") {
    QFont font = p.font();
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("T"));
  } else if (name == "zxPushButtonMosaic") {
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        // Cells with an odd x + y are dark, which gives a 3 x 3 checkerboard from 4 to 16 on both
        // axes.
        p.fillRect(QRectF(4 + x * 4, 4 + y * 4, 4, 4), (x + y) % 2 ? QColor(60, 66, 75) : QColor(180, 186, 194));
      }
    }
  } else if (name == "zxPushButtonUndo" || name == "zxPushButtonRedo") {
    const bool undo = name == "zxPushButtonUndo";
    p.save();
    // Redo is the undo arrow mirrored about the middle of the icon. The two calls together map x
    // to 20 - x, so the arrow tip at x = 6 lands at x = 14.
    if (!undo) p.scale(-1, 1), p.translate(-20, 0);
    QPainterPath path(QPointF(6, 8));
    path.cubicTo(QPointF(10, 3), QPointF(18, 6), QPointF(15, 13));
    p.drawPath(path);
    p.drawLine(QPointF(6, 8), QPointF(6, 3.5));
    p.drawLine(QPointF(6, 8), QPointF(10.5, 8));
    p.restore();
  } else if (name == "zxPushButtonSave") {
    p.drawLine(QPointF(10, 3), QPointF(10, 12));
    p.drawLine(QPointF(6, 8.5), QPointF(10, 12.5));
    p.drawLine(QPointF(14, 8.5), QPointF(10, 12.5));
    p.drawLine(QPointF(4, 16), QPointF(16, 16));
  } else if (name == "zxPushButtonCancel") {
    p.setPen(QPen(QColor(214, 48, 49), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(15, 15));
    p.drawLine(QPointF(15, 5), QPointF(5, 15));
  } else if (name == "zxPushButtonOk") {
    p.setPen(QPen(QColor(39, 160, 41), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(4, 10.5), QPointF(8.5, 15), QPointF(16, 5)}));
  } else if (name == "zxPushButtonLow" || name == "zxPushButtonMid" || name == "zxPushButtonHigh") {
    // These radii only set how the dots look. The stroke sizes behind the buttons are 2, 4 and 6
    // and come from getSizeOfGroup.
    const qreal r = name == "zxPushButtonLow" ? 2 : name == "zxPushButtonMid" ? 3.5 : 5;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 66, 75));
    p.drawEllipse(QPointF(10, 10), r, r);
  }
  return QIcon(pixmap);
}

// A colour swatch (the chosen one gets a ring from the sheet's mark).
QIcon SwatchIcon(const QColor& colour) {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(150, 156, 164), 1));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(4.5, 4.5, 11, 11), 2, 2);
  return QIcon(pixmap);
}

}  // namespace

zxScreenshotDrawTool::zxScreenshotDrawTool(QWidget* parent, const int& id, const QString& name)
    : zxDragWidget(parent, id, name, true) {
  setObjectName(name);
  // Turns off the dragging of the base class, as the mouse handlers at the end of this file move
  // the bar themselves.
  setEnabelWindowsDrag(false);
  initUI();
}

// The child widgets are destroyed later, by the base class destructor, so their signals are cut
// first and cannot reach a half-destroyed object. The settings are saved here while m_infos still
// exists.
zxScreenshotDrawTool::~zxScreenshotDrawTool() {
  for (zxPushButton* button : m_buttons) disconnect(button, &QPushButton::clicked, this, nullptr);
  if (m_fontSize) disconnect(m_fontSize, nullptr, this, nullptr);
  WriteUserCfg();
}

// The one palette for the swatches, for the colours handed to drawing and for the reverse lookup
// in GetMapTypeFromColor. Changing a value here keeps all three in step.
QColor zxScreenshotDrawTool::ColorOf(DrawToolColorType type) {
  switch (type) {
    case ClrRed: return QColor(245, 34, 45);
    case ClrGray: return QColor(176, 185, 191);
    case ClrGreen: return QColor(39, 193, 41);
    case ClrBlue: return QColor(0, 123, 255);
    case ClrPink: return QColor(255, 77, 127);
    case ClrYellow: return QColor(255, 191, 0);
    case ClrWhite: return QColor(255, 255, 255);
    case ClrBlack: return QColor(0, 0, 0);
  }
  return QColor(0, 0, 0);
}

// Finds the palette entry that equals the colour exactly; there is no nearest match. QColor(255,
// 191, 0) gives ClrYellow, while QColor(255, 191, 1) gives ClrBlack, as does black itself.
zxScreenshotDrawTool::DrawToolColorType zxScreenshotDrawTool::GetMapTypeFromColor(const QColor& color) {
  for (DrawToolColorType type : {ClrRed, ClrGray, ClrGreen, ClrBlue, ClrPink, ClrYellow, ClrWhite}) {
    if (ColorOf(type) == color) return type;
  }
  return ClrBlack;
}

// Gives null for a name that was not inserted by initUI, so names used with it must match the spec
// table letter for letter.
zxPushButton* zxScreenshotDrawTool::Button(const QString& name) const { return m_buttons.value(name); }

// Builds the bar in a fixed order: buttons into m_buttons, then signal connections, swatches,
// layout, initial style, font sizes, button groups and stored settings. The later steps find their
// buttons by name or use members set by the earlier ones.
void zxScreenshotDrawTool::initUI() {
  setCursor(Qt::SizeAllCursor);
  setFocusPolicy(Qt::ClickFocus);
  m_operator = new zxWidget(this, -1, QStringLiteral("zxWidgetOperator"));
  m_operator->setObjectName(QStringLiteral("zxWidgetOperator"));
  m_property = new zxWidget(this);
  m_property->setObjectName(QStringLiteral("zxWidgetProperity"));
  m_separator = new zxWidget(this);
  m_separator->setObjectName(QStringLiteral("zxWidgetSepVertical"));

  // One row per button. A null tip means no tooltip, a null shortcut means no key, and the suffix
  // is added to the translated tip as it stands, so the key hint is not translated.
  struct Spec {
    const char* name;
    QWidget* parent;
    const char* tip;
    const char* suffix;
    const char* shortcut;
  };
  const Spec specs[] = {
      {"zxPushButtonRectangle", m_operator, "uibusiness.Rectangle", "", nullptr},
      {"zxPushButtonRoundness", m_operator, "uibusiness.Circle", "", nullptr},
      {"zxPushButtonArrows", m_operator, "uibusiness.Arraws", "", nullptr},
      {"zxPushButtonPen", m_operator, "common.Pen", "", nullptr},
      {"zxPushButtonText", m_operator, "uibusiness.Text", "", nullptr},
      {"zxPushButtonMosaic", m_operator, "uibusiness.Mosaic", "", nullptr},
      {"zxPushButtonUndo", m_operator, "common.Undo", "(Ctrl+Z)", "Ctrl+Z"},
      {"zxPushButtonRedo", m_operator, "common.Redo", "(Ctrl+Y)", "Ctrl+Y"},
      {"zxPushButtonSave", m_operator, "common.Save As", "(Ctrl+S)", "Ctrl+S"},
      {"zxPushButtonCancel", m_operator, "common.Cancel", "", nullptr},
      {"zxPushButtonOk", m_operator, "uibusiness.Complete", "", nullptr},
      {"zxPushButtonLow", m_property, nullptr, "", nullptr},
      {"zxPushButtonMid", m_property, nullptr, "", nullptr},
      {"zxPushButtonHigh", m_property, nullptr, "", nullptr},
      {"zxPushButtonBlack", m_property, nullptr, "", nullptr},
      {"zxPushButtonWhite", m_property, nullptr, "", nullptr},
      {"zxPushButtonRed", m_property, nullptr, "", nullptr},
      {"zxPushButtonGray", m_property, nullptr, "", nullptr},
      {"zxPushButtonYellow", m_property, nullptr, "", nullptr},
      {"zxPushButtonGreen", m_property, nullptr, "", nullptr},
      {"zxPushButtonPink", m_property, nullptr, "", nullptr},
      {"zxPushButtonBlue", m_property, nullptr, "", nullptr},
  };
  for (const Spec& spec : specs) {
    auto* button = new zxPushButton(spec.parent, QString(), -1, QStringLiteral("zxPushButton"));
    // The object name does three jobs: it is the key in m_buttons, it picks the drawing in
    // ToolIcon, and for panels and labels alike it is what the style sheet selectors match.
    button->setObjectName(QString::fromLatin1(spec.name));
    if (spec.tip) button->setToolTip(Translated(spec.tip) + QString::fromLatin1(spec.suffix));
    if (spec.shortcut) button->setShortcut(QKeySequence(QString::fromLatin1(spec.shortcut)));
    button->setIcon(ToolIcon(button->objectName()));
    button->setIconSize(QSize(20, 20));
    m_buttons.insert(button->objectName(), button);
  }

  m_attriLeft = new zxLabel(m_property, QString(), -1, QStringLiteral("zxLabel"));
  m_attriLeft->setObjectName(QStringLiteral("zxLabelAttriLeft"));
  m_lowLeftSpace = new zxWidget(m_property, -1, QStringLiteral("m_pBtnLowLeftSpace"));
  m_lowLeftSpace->setObjectName(QStringLiteral("m_pBtnLowLeftSpace"));
  m_fontSize = new zxComboBox(m_property);
  m_fontSize->setObjectName(QStringLiteral("m_pCbbFontSize"));
  m_fontSize->setMaxVisibleItems(4);
  m_sizeContainer = new zxWidget(m_property);
  m_sizeContainer->setObjectName(QStringLiteral("m_pContainerSizeGroup"));
  m_colorContainer = new zxWidget(m_property);
  m_colorContainer->setObjectName(QStringLiteral("m_pContainerColorGroup"));

  // The slots take no arguments, so Qt drops the checked flag that clicked carries. That lets
  // tools, sizes, colours and actions share one table.
  const std::pair<const char*, void (zxScreenshotDrawTool::*)()> handlers[] = {
      {"zxPushButtonRectangle", &zxScreenshotDrawTool::onRectangleClick},
      {"zxPushButtonRoundness", &zxScreenshotDrawTool::onRoundClick},
      {"zxPushButtonArrows", &zxScreenshotDrawTool::onArrowsClick},
      {"zxPushButtonPen", &zxScreenshotDrawTool::onPenClick},
      {"zxPushButtonText", &zxScreenshotDrawTool::onTextClick},
      {"zxPushButtonMosaic", &zxScreenshotDrawTool::onMosaicClick},
      {"zxPushButtonLow", &zxScreenshotDrawTool::onLowClick},
      {"zxPushButtonMid", &zxScreenshotDrawTool::onMidClick},
      {"zxPushButtonHigh", &zxScreenshotDrawTool::onHighClick},
      {"zxPushButtonRed", &zxScreenshotDrawTool::onRedClick},
      {"zxPushButtonGray", &zxScreenshotDrawTool::onGrayClick},
      {"zxPushButtonPink", &zxScreenshotDrawTool::onPinkClick},
      {"zxPushButtonGreen", &zxScreenshotDrawTool::onGreenClick},
      {"zxPushButtonBlue", &zxScreenshotDrawTool::onBlueClick},
      {"zxPushButtonYellow", &zxScreenshotDrawTool::onYellowClick},
      {"zxPushButtonWhite", &zxScreenshotDrawTool::onWhiteClick},
      {"zxPushButtonBlack", &zxScreenshotDrawTool::onBlackClick},
      {"zxPushButtonSave", &zxScreenshotDrawTool::onSaveClick},
      {"zxPushButtonOk", &zxScreenshotDrawTool::onOkClick},
      {"zxPushButtonCancel", &zxScreenshotDrawTool::onCancelClick},
      {"zxPushButtonUndo", &zxScreenshotDrawTool::onUndoClick},
      {"zxPushButtonRedo", &zxScreenshotDrawTool::onRedoClick},
  };
  for (const auto& handler : handlers) {
    connect(Button(QString::fromLatin1(handler.first)), &QPushButton::clicked, this, handler.second);
  }

  // Replaces the blank icons that ToolIcon gave the colour buttons in the loop above.
  for (DrawToolColorType color : {ClrRed, ClrGray, ClrGreen, ClrBlue, ClrPink, ClrYellow, ClrWhite, ClrBlack}) {
    Button(QString::fromLatin1(ColorButtonName(color)))->setIcon(SwatchIcon(ColorOf(color)));
  }
  setStyleSheet(QString::fromLatin1(kBarSheet));

  // initLayout must come first, since adjustStyleByType uses m_bottom, which is created there.
  initLayout();
  adjustStyleByType(StyleClose);
  iniTextComboboxValue();
  initWgtGroup();
  LoadUserCfg();
  // Connected last on purpose: filling the combo box and choosing its first value change the
  // index, and those changes must not run the handler as if the user had picked a size.
  connect(m_fontSize, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &zxScreenshotDrawTool::onTextSizeComboboxChange);
}

// Arranges the widgets as nested rows: the operator row on top, and under it m_bottom, which holds
// the separator and the property panel. The property panel is split into a size container and a
// colour container so that adjustStyleByType can hide the colours with one call.
void zxScreenshotDrawTool::initLayout() {
  auto* operatorRow = new zxHBoxLayout(m_operator);
  operatorRow->setAlignment(Qt::AlignLeft);
  for (const char* name : {"zxPushButtonRectangle", "zxPushButtonRoundness", "zxPushButtonArrows", "zxPushButtonPen",
                           "zxPushButtonText", "zxPushButtonMosaic"}) {
    operatorRow->addWidget(Button(QString::fromLatin1(name)));
  }
  auto* sep1 = new zxLabel(m_operator, QString(), -1, QStringLiteral("zxLabel"));
  sep1->setObjectName(QStringLiteral("zxLabelSep"));
  operatorRow->addWidget(sep1);
  for (const char* name : {"zxPushButtonUndo", "zxPushButtonRedo", "zxPushButtonSave", "zxPushButtonCancel",
                           "zxPushButtonOk"}) {
    operatorRow->addWidget(Button(QString::fromLatin1(name)));
  }

  auto* sizeRow = new zxHBoxLayout(m_sizeContainer);
  // The size widgets were created as children of m_property and move into the container here, so
  // that they show, hide and lay out together with it.
  m_attriLeft->setParent(m_sizeContainer);
  m_fontSize->setParent(m_sizeContainer);
  m_lowLeftSpace->setParent(m_sizeContainer);
  sizeRow->addWidget(m_attriLeft);
  sizeRow->addWidget(m_fontSize);
  sizeRow->addWidget(m_lowLeftSpace);
  for (const char* name : {"zxPushButtonLow", "zxPushButtonMid", "zxPushButtonHigh"}) {
    zxPushButton* button = Button(QString::fromLatin1(name));
    button->setParent(m_sizeContainer);
    sizeRow->addWidget(button);
  }
  auto* colorRow = new zxHBoxLayout(m_colorContainer);
  auto* sep2 = new zxLabel(m_colorContainer, QString(), -1, QStringLiteral("zxLabel"));
  sep2->setObjectName(QStringLiteral("zxLabelSep"));
  colorRow->addWidget(sep2);
  for (const char* name : {"zxPushButtonBlack", "zxPushButtonWhite", "zxPushButtonGray", "zxPushButtonRed",
                           "zxPushButtonYellow", "zxPushButtonGreen", "zxPushButtonBlue", "zxPushButtonPink"}) {
    zxPushButton* button = Button(QString::fromLatin1(name));
    button->setParent(m_colorContainer);
    colorRow->addWidget(button);
  }
  // Kept as a member because adjustStyleByType changes its alignment when the mosaic panel opens.
  m_propertyRow = new zxHBoxLayout(m_property);
  m_propertyRow->setAlignment(Qt::AlignLeft);
  m_propertyRow->addWidget(m_sizeContainer);
  m_propertyRow->addWidget(m_colorContainer);

  auto* main = new zxVBoxLayout(this);
  main->setAlignment(Qt::AlignTop);
  AddVSpecing(main, QStringLiteral("pV8Space"));
  main->addWidget(m_operator);
  m_bottom = new zxWidget(this);
  m_bottom->setObjectName(QStringLiteral("BottomContainer"));
  auto* stacked = new zxVBoxStackedLayout(m_bottom);
  auto* first = new QVBoxLayout;
  first->setContentsMargins(0, 0, 0, 0);
  first->setAlignment(Qt::AlignTop);
  m_separator->setParent(m_bottom);
  first->addWidget(m_separator);
  first->addStretch();
  auto* second = new QVBoxLayout;
  second->setContentsMargins(0, 0, 0, 0);
  second->setAlignment(Qt::AlignTop);
  second->addStretch();
  m_property->setParent(m_bottom);
  second->addWidget(m_property);
  // The two inner layouts were built without a widget. Setting them on these holders makes Qt
  // reparent the separator and the property panel to the holders, so m_bottom is only their parent
  // in between.
  auto* firstHolder = new QWidget(m_bottom);
  firstHolder->setLayout(first);
  auto* secondHolder = new QWidget(m_bottom);
  secondHolder->setLayout(second);
  stacked->addWidget(secondHolder);
  stacked->addWidget(firstHolder);
  main->addWidget(m_bottom);
  m_separator->raise();
}

// Puts tools, colours and sizes into three separate groups, so that a mark in one does not affect
// the others. Black and low are marked at the start, while no tool is marked until one is clicked.
void zxScreenshotDrawTool::initWgtGroup() {
  m_tools = new zxWidgetGroupManager(this);
  for (const ToolButton& tool : kToolButtons) m_tools->addWidget(Button(QString::fromLatin1(tool.button)));
  m_colors = new zxWidgetGroupManager(this);
  for (DrawToolColorType color : {ClrRed, ClrGray, ClrPink, ClrGreen, ClrBlue, ClrYellow, ClrWhite, ClrBlack}) {
    m_colors->addWidget(Button(QString::fromLatin1(ColorButtonName(color))));
  }
  m_colors->setCheckWidget(Button(QStringLiteral("zxPushButtonBlack")));
  m_sizes = new zxWidgetGroupManager(this);
  for (const char* name : {"zxPushButtonLow", "zxPushButtonMid", "zxPushButtonHigh"}) {
    m_sizes->addWidget(Button(QString::fromLatin1(name)));
  }
  m_sizes->setCheckWidget(Button(QStringLiteral("zxPushButtonLow")));
}

void zxScreenshotDrawTool::iniTextComboboxValue() {
  m_fontSize->clear();
  // The number is stored twice: as the text to show and as item data. The code reads and searches
  // the data, so the shown text could change without affecting the stored sizes.
  for (int size : kFontSizes) m_fontSize->addItem(QString::number(size), size);
  m_fontSize->setCurrentIndex(m_fontSize->findData(16));
}

// Shows the parts of the panel that fit the style: shapes get size dots and colours, text gets the
// font size box and colours, and mosaic gets size dots only, centred. It does not record the
// style, so callers that change the state set m_style themselves.
void zxScreenshotDrawTool::adjustStyleByType(ToolBarStyleType style) {
  UICommon_SetObjectProperty(this, "status", style == StyleClose ? QStringLiteral("close") : QStringLiteral("open"));
  m_operator->show();
  switch (style) {
    case StyleClose:
      m_property->hide();
      m_bottom->hide();
      m_attriLeft->hide();
      break;
    case StyleShape:
    case StyleText:
    case StyleMosaic: {
      m_property->show();
      m_bottom->show();
      const bool text = style == StyleText;
      m_fontSize->setVisible(text);
      m_lowLeftSpace->setVisible(style == StyleShape);
      for (const char* name : {"zxPushButtonLow", "zxPushButtonMid", "zxPushButtonHigh"}) {
        Button(QString::fromLatin1(name))->setVisible(!text);
      }
      m_attriLeft->setVisible(text);
      m_sizeContainer->show();
      m_colorContainer->setVisible(style != StyleMosaic);
      m_propertyRow->setAlignment(style == StyleMosaic ? Qt::AlignHCenter : Qt::AlignLeft);
      break;
    }
  }
  // Must run after the visibility changes, because PlaceBar uses width() and height() to position
  // the bar and the open bar is taller than the closed one.
  adjustSize();
}

// Opens the panel for a tool, switches it to another tool, or closes it when the open tool is
// clicked again. With the bar closed, a pen click opens the shape panel and emits true; a text
// click then switches to the text panel and emits true; a second text click closes it and emits
// false. The type must have a row in kToolButtons.
void zxScreenshotDrawTool::ToolClicked(DrawToolOpreatorType type) {
  const ToolButton* tool = nullptr;
  for (const ToolButton& candidate : kToolButtons) {
    if (candidate.type == type) tool = &candidate;
  }
  const bool wasOpen = m_style != StyleClose;
  const DrawToolOpreatorType previous = m_current.type;
  ToolBarStyleType style = tool->style;
  if (wasOpen && previous == type) style = StyleClose;
  // Type and style are set before the calls below, because PlaceBar reads m_style through
  // checkGeometryValid, and the font size handler, which can run during the refresh, stores its
  // value under m_current.type.
  m_current.type = type;
  m_style = style;
  adjustStyleByType(style);
  PlaceBar();
  zxPushButton* button = Button(QString::fromLatin1(tool->button));
  // On closing, m_current.type keeps the tool. The next click on the same tool still opens the
  // panel, since wasOpen is then false.
  if (wasOpen && previous == type) {
    m_tools->setCheckWidget(button);
    emit signalScreenShotOperator(false);
    return;
  }
  UICommon_SetObjectProperty(m_separator, "OpenStatus", QString::fromLatin1(tool->openStatus));
  UICommon_SetObjectProperty(m_property, "type", QString::fromLatin1(tool->propertyType));
  m_tools->setCheckWidget(button);
  UpdateDrawToolDataByOpreatorType(type);
  emit signalScreenShotOperator(true);
}

void zxScreenshotDrawTool::onRectangleClick() { ToolClicked(OpRectangle); }
void zxScreenshotDrawTool::onRoundClick() { ToolClicked(OpRound); }
void zxScreenshotDrawTool::onArrowsClick() { ToolClicked(OpArrows); }
void zxScreenshotDrawTool::onPenClick() { ToolClicked(OpPen); }
void zxScreenshotDrawTool::onTextClick() { ToolClicked(OpTxt); }
void zxScreenshotDrawTool::onMosaicClick() { ToolClicked(OpMosaic); }

// The mark must be set first, because getCurrentDrawToolData takes the size from the marked
// button. For mid, m_current.size becomes 4 and is then stored under the current tool.
void zxScreenshotDrawTool::SizeClicked(zxPushButton* button) {
  m_sizes->setCheckWidget(button);
  getCurrentDrawToolData();
  SetSizeData(m_current.type, m_current.size);
}

void zxScreenshotDrawTool::onLowClick() { SizeClicked(Button(QStringLiteral("zxPushButtonLow"))); }
void zxScreenshotDrawTool::onMidClick() { SizeClicked(Button(QStringLiteral("zxPushButtonMid"))); }
void zxScreenshotDrawTool::onHighClick() { SizeClicked(Button(QStringLiteral("zxPushButtonHigh"))); }

// Works like SizeClicked: mark, read back, store. The text tool also emits the new colour, so that
// text being edited can follow at once.
void zxScreenshotDrawTool::ColorClicked(DrawToolColorType color) {
  m_colors->setCheckWidget(Button(QString::fromLatin1(ColorButtonName(color))));
  getCurrentDrawToolData();
  SetColorData(m_current.type, color);
  if (m_current.type == OpTxt) emit signalTextColorChange(m_current.color);
}

void zxScreenshotDrawTool::onRedClick() { ColorClicked(ClrRed); }
void zxScreenshotDrawTool::onGrayClick() { ColorClicked(ClrGray); }
void zxScreenshotDrawTool::onGreenClick() { ColorClicked(ClrGreen); }
void zxScreenshotDrawTool::onBlueClick() { ColorClicked(ClrBlue); }
void zxScreenshotDrawTool::onPinkClick() { ColorClicked(ClrPink); }
void zxScreenshotDrawTool::onYellowClick() { ColorClicked(ClrYellow); }
void zxScreenshotDrawTool::onWhiteClick() { ColorClicked(ClrWhite); }
void zxScreenshotDrawTool::onBlackClick() { ColorClicked(ClrBlack); }

void zxScreenshotDrawTool::onSaveClick() { emit signalScreenShotSave(); }
void zxScreenshotDrawTool::onOkClick() { emit signalScreenShotOk(); }
void zxScreenshotDrawTool::onCancelClick() { emit signalScreenShotCancel(); }
void zxScreenshotDrawTool::onUndoClick() { emit signalScreenShotUndo(); }
void zxScreenshotDrawTool::onRedoClick() { emit signalScreenShotRedo(); }

// Runs for a choice by the user and also when RefresWidgetStatus changes the index. In the refresh
// after a tool click the value equals the stored one, so SetSizeData leaves m_dirty alone.
void zxScreenshotDrawTool::onTextSizeComboboxChange(int index) {
  bool ok = false;
  const int size = m_fontSize->itemData(index, Qt::UserRole).toInt(&ok);
  // An index of -1, meaning no selection, has no item data. The conversion then fails and nothing
  // is stored.
  if (!ok) return;
  getCurrentDrawToolData();
  SetSizeData(m_current.type, size);
  if (m_current.type == OpTxt) emit signalTextSizeChange(m_current.size);
}

// Turns the marked dot into a stroke size: low is 2, mid is 4, high is 6. The last value is also
// the result when no dot is marked or the group does not exist yet. RefresWidgetStatus holds the
// reverse mapping and must use the same numbers.
int zxScreenshotDrawTool::getSizeOfGroup() const {
  QWidget* checked = m_sizes ? m_sizes->getCurrentCheckedWidget() : nullptr;
  if (checked == Button(QStringLiteral("zxPushButtonLow"))) return 2;
  if (checked == Button(QStringLiteral("zxPushButtonMid"))) return 4;
  return 6;
}

// Compares the marked button with seven colours and leaves black as the result for everything
// else, including no mark at all.
QColor zxScreenshotDrawTool::getColorOfGroup() const {
  QWidget* checked = m_colors ? m_colors->getCurrentCheckedWidget() : nullptr;
  for (DrawToolColorType color : {ClrRed, ClrGray, ClrGreen, ClrBlue, ClrPink, ClrYellow, ClrWhite}) {
    if (checked == Button(QString::fromLatin1(ColorButtonName(color)))) return ColorOf(color);
  }
  return ColorOf(ClrBlack);
}

// Refreshes m_current from the widgets and returns a copy, so calling it also changes state.
// Mosaic updates only the size, and its colour stays as the previous tool left it. With OpNone the
// last values come back unchanged.
zxScreenshotDrawTool::DrawToolData zxScreenshotDrawTool::getCurrentDrawToolData() {
  switch (m_current.type) {
    case OpRectangle:
    case OpRound:
    case OpArrows:
    case OpPen:
      m_current.size = getSizeOfGroup();
      m_current.color = getColorOfGroup();
      break;
    case OpTxt:
      m_current.size = m_fontSize->currentData(Qt::UserRole).toInt();
      m_current.color = getColorOfGroup();
      break;
    case OpMosaic: m_current.size = getSizeOfGroup(); break;
    case OpNone: break;
  }
  return m_current;
}

// Stores a size for one tool and sets m_dirty only on a real change, which spares the profile a
// needless write. OpNone has no entry in m_infos, so a call without a current tool does nothing.
void zxScreenshotDrawTool::SetSizeData(DrawToolOpreatorType type, int size) {
  auto it = m_infos.find(type);
  if (it == m_infos.end() || it->size == size) return;
  it->size = size;
  m_dirty = true;
}

void zxScreenshotDrawTool::SetColorData(DrawToolOpreatorType type, DrawToolColorType color) {
  auto it = m_infos.find(type);
  if (it == m_infos.end() || it->color == color) return;
  it->color = color;
  m_dirty = true;
}

// Puts stored settings onto the widgets, the reverse of getCurrentDrawToolData. Values come from
// the profile unchecked, so unknown ones are skipped: a colour outside the enum or a stroke size
// of 3 leaves the earlier mark in place, and a font size missing from the list leaves the combo
// box as it is.
void zxScreenshotDrawTool::RefresWidgetStatus(const DrawToolInfo& info) {
  if (info.color >= ClrRed && info.color <= ClrBlack) {
    m_colors->setCheckWidget(Button(QString::fromLatin1(ColorButtonName(info.color))));
  }
  if (info.type == OpTxt) {
    const int index = m_fontSize->findData(info.size);
    if (index >= 0) m_fontSize->setCurrentIndex(index);
    return;
  }
  const char* name = info.size == 2 ? "zxPushButtonLow" : info.size == 4 ? "zxPushButtonMid" : info.size == 6 ? "zxPushButtonHigh" : nullptr;
  if (name) m_sizes->setCheckWidget(Button(QString::fromLatin1(name)));
}

void zxScreenshotDrawTool::UpdateDrawToolDataByOpreatorType(DrawToolOpreatorType type) {
  auto it = m_infos.find(type);
  if (it != m_infos.end()) RefresWidgetStatus(*it);
}

// Opens the text panel with the values of a given text. Clearing style and type first makes
// onTextClick open the panel even if text was already the open tool, instead of closing it. The
// click loads the remembered settings, so the given ones must be applied after it. With 16
// remembered and 24 given, the index change then stores 24 and emits signalTextSizeChange.
void zxScreenshotDrawTool::SetTextEditStatus(int size, QColor color) {
  m_style = StyleClose;
  m_current.type = OpNone;
  onTextClick();
  RefresWidgetStatus(DrawToolInfo{OpTxt, size, GetMapTypeFromColor(color)});
}

// Sends the colour last read into m_current without reading the widgets again; with another tool
// current it does nothing.
void zxScreenshotDrawTool::NotifyTextColorChange() {
  if (m_current.type == OpTxt) emit signalTextColorChange(m_current.color);
}

void zxScreenshotDrawTool::NotifyTextFontChange() {
  if (m_current.type == OpTxt) emit signalTextSizeChange(m_current.size);
}

// Clears the current tool and resets the marks on the widgets, but leaves m_infos alone, so the
// next tool click brings that tool's settings back. OpNone matches no button, so that click opens
// the panel even for the tool used last.
void zxScreenshotDrawTool::resetToolStatus() {
  m_current.type = OpNone;
  adjustStyleByType(StyleClose);
  m_colors->setCheckWidget(Button(QStringLiteral("zxPushButtonRed")));
  m_sizes->setCheckWidget(Button(QStringLiteral("zxPushButtonLow")));
  // A widget outside the group clears every mark.
  m_tools->setCheckWidget(static_cast<QWidget*>(nullptr));
}

// Hiding the bar ends the tool choice, so it does not carry over to the next time the bar is
// shown.
void zxScreenshotDrawTool::hideEvent(QHideEvent* event) {
  resetToolStatus();
  zxDragWidget::hideEvent(event);
}

// Fills m_infos with one entry per tool, using the row's default size and colour number 1 where
// the profile has no value. Colour numbers are cast without a range check, which is left to
// RefresWidgetStatus.
void zxScreenshotDrawTool::LoadUserCfg() {
  m_infos.clear();
  UserEnv* env = UserEnv::Instance();
  int textColor = 1;
  for (const ToolRow& row : kToolRows) {
    int color = textColor;
    if (row.colorKey) color = env->GetProfile(QString::fromLatin1(row.colorKey), 1);
    // Carried to the mosaic row, which has no colour key. If the text colour is 4, the mosaic
    // entry gets 4 too; this happens once at load, and later text colour changes do not reach it.
    if (row.type == OpTxt) textColor = color;
    const int size = env->GetProfile(QString::fromLatin1(row.sizeKey), row.sizeDefault);
    m_infos.insert(row.type, DrawToolInfo{row.type, size, static_cast<DrawToolColorType>(color)});
  }
}

// Writes all rows as soon as one value has changed, and nothing otherwise. The mosaic colour is
// left out because it has no key of its own.
void zxScreenshotDrawTool::WriteUserCfg() {
  if (!m_dirty) return;
  UserEnv* env = UserEnv::Instance();
  for (const ToolRow& row : kToolRows) {
    auto it = m_infos.find(row.type);
    if (it == m_infos.end()) continue;
    env->SetProfile(QString::fromLatin1(row.sizeKey), it->size);
    if (row.colorKey) env->SetProfile(QString::fromLatin1(row.colorKey), static_cast<int>(it->color));
  }
  m_dirty = false;
}

// The rectangle is in the coordinates of the parent widget, as PlaceBar passes positions derived
// from it straight to move().
void zxScreenshotDrawTool::onSizeChange(const QRect& rc) {
  m_selection = rc;
  PlaceBar();
}

// Moves the selection and keeps its size. A selection that has no size yet stays null, so the bar
// is not placed until onSizeChange has supplied one.
void zxScreenshotDrawTool::onPostionChange(int x, int y) {
  m_selection.moveTopLeft(QPoint(x, y));
  PlaceBar();
}

// Puts the bar just below the selection, with its right edge 8 scaled pixels beyond the
// selection's. With a scale of 1, right() at 799 and a width of 300, left is 8 + 799 - 300 + 1 =
// 508, so the bar ends at 807. The + 1 is needed because QRect::right() is the last pixel inside
// the rectangle. The result then goes through checkGeometryValid.
void zxScreenshotDrawTool::PlaceBar() {
  if (m_selection.isNull()) return;
  const float d = DpiValue();
  const int left = static_cast<int>(8.0f * d + static_cast<float>(m_selection.right() - width() + 1));
  QRect candidate(left, m_selection.bottom() + 1, width(), height());
  move(checkGeometryValid(candidate));
}

// Shifts the wanted rectangle until it fits the screen and returns its top left corner; the
// caller's rectangle is changed too. The screen is the one just past the selection's bottom right
// corner, or the primary one if no screen is there.
QPoint zxScreenshotDrawTool::checkGeometryValid(QRect& r) {
  QWidget* parent = parentWidget();
  if (!parent) return {0, 0};
  const QPoint probe = parent->mapToGlobal(QPoint(m_selection.right() + 1, m_selection.bottom() + 1));
  QScreen* screen = QGuiApplication::screenAt(probe);
  if (!screen) screen = QGuiApplication::primaryScreen();
  QRect s = screen ? screen->geometry() : parent->rect();
  // The screen rectangle is global while r is relative to the parent, so it is moved into the
  // parent's coordinates before they are compared.
  s.moveTopLeft(parent->mapFromGlobal(s.topLeft()));
  int bottom = r.bottom();
  // A closed bar is tested as if it were 50 scaled pixels taller, which leaves room for the panel.
  // With a scale of 1, a screen bottom of 1079 and a bar bottom of 1040, the test uses 1090, so
  // the bar goes above the selection before the panel is opened.
  if (m_style == StyleClose) bottom = static_cast<int>(r.bottom() + 50.0 * DpiValue());
  if (bottom > s.bottom()) r.moveBottom(m_selection.top() - 4);
  // Must follow the move above the selection: if the selection reaches the top of the screen, that
  // move puts the bar off screen, and this line brings it back, over the selection.
  if (r.top() < s.top()) r.moveTop(s.top());
  if (r.left() < s.left()) r.moveLeft(s.left());
  // Comes last, so for a bar wider than the screen the right edge is the one kept in view.
  if (r.right() > s.right()) r.moveRight(s.right());
  return r.topLeft();
}

void zxScreenshotDrawTool::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_dragging = true;
    // The offset mixes global and parent coordinates, but subtracting it again in mouseMoveEvent
    // cancels the difference, so the grabbed point stays under the cursor.
    m_dragOffset = event->globalPos() - pos();
  }
  // Accepting the event keeps a press on the bar from going on to the parent widget; the move and
  // release handlers do the same.
  event->accept();
}

void zxScreenshotDrawTool::mouseMoveEvent(QMouseEvent* event) {
  // A drag is not limited to the screen, and the next PlaceBar call, such as after a tool click or
  // a selection change, moves the bar back beside the selection.
  if (m_dragging) move(event->globalPos() - m_dragOffset);
  event->accept();
}

void zxScreenshotDrawTool::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing any button ends the drag, although only the left one starts it.
  m_dragging = false;
  event->accept();
}
