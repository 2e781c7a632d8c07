#include "uibusiness/tips/toast_tip_widget.h"

#include <QShowEvent>
#include <algorithm>
#include <tuple>

#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "uibusiness/env/public_env.h"

namespace {

auto Compared(const _ToastTipData& d) {
  return std::tie(d.strId, d.strSpare1, d.strSpare2, d.bAutoClose, d.nShowTime, d.nSpare, d.bSpare2, d.bSpare3,
                  d.bShowText, d.strTopText, d.bShowBottomMark, d.strBottomMarkText, d.strBottomText, d.bShowTipText,
                  d.strTipText, d.bShowTip1Text, d.strTip1Text, d.bShowTextBtn, d.strBtnText, d.bShowCloseBtn);
}

// Qt 5's QList has no removeIf.
template <typename Pred>
int RemoveIf(QList<_ToastTipData>& list, Pred pred) {
  const auto end = std::remove_if(list.begin(), list.end(), pred);
  const int removed = static_cast<int>(list.end() - end);
  list.erase(end, list.end());
  return removed;
}

bool IsEmbedded() { return PublicEnv::Instance()->GetProfile(QStringLiteral("general.enable_sdk_imbed"), false); }

zxLabel* MakeLabel(QWidget* parent, const char* name) {
  auto* label = new zxLabel(parent, QString(), -1, QStringLiteral("zxLabel"));
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);  // outside texts are never markup
  return label;
}

zxPushButton* MakeButton(QWidget* parent, const char* name) {
  auto* button = new zxPushButton(parent, QString(), -1, QStringLiteral("zxPushButton"));
  button->setObjectName(QLatin1String(name));
  return button;
}

}  // namespace

bool _ToastTipData::operator==(const _ToastTipData& other) const { return Compared(*this) == Compared(other); }

bool _ToastTipData::IsEmpty() const { return *this == _ToastTipData{}; }

ToastTipItemWidget::ToastTipItemWidget(QWidget* parent, TOAST_TIP_SIZE_TYPE size, Qt::Alignment align, bool reserve,
                                       const int& id, const QString& name)
    : zxWidget(parent, id, name), m_bReserve(reserve) {
  InitUI(align, size);
}

ToastTipItemWidget::~ToastTipItemWidget() = default;

void ToastTipItemWidget::InitUI(Qt::Alignment align, TOAST_TIP_SIZE_TYPE size) {
  auto* layout = new zxHBoxLayout(this);
  layout->setAlignment(align | Qt::AlignVCenter);
  m_pIcon = MakeLabel(this, "m_pIcon");
  m_pCustomWidget = new zxWidget(this, -1, QStringLiteral("m_pCustomWidget"));
  m_pCustomWidget->setObjectName(QStringLiteral("m_pCustomWidget"));
  m_pTopText = MakeLabel(this, "m_pTopText");
  auto* row = new zxWidget(this);
  auto* rowLayout = new zxHBoxLayout(row);
  m_pBottomMarkText = MakeLabel(row, "m_pBottomMarkText");
  m_pBottomText = MakeLabel(row, "m_pBottomText");
  rowLayout->addWidget(m_pBottomMarkText, 0, Qt::AlignLeft);
  rowLayout->addWidget(m_pBottomText, 0, Qt::AlignLeft);
  auto* column = new zxVBoxLayout;
  column->addWidget(m_pTopText, 0, Qt::AlignLeft);
  column->addWidget(row);
  m_pTipText = MakeLabel(this, "m_pTipText");
  m_pTip1Text = MakeLabel(this, "m_pTip1Text");
  m_pTextBtn = MakeButton(this, "m_pTextBtn");
  m_pCloseBtn = MakeButton(this, "m_pCloseBtn");
  connect(m_pTextBtn, &QPushButton::clicked, this, &ToastTipItemWidget::SlotOpenText);
  connect(m_pCloseBtn, &QPushButton::clicked, this, &ToastTipItemWidget::SlotCloseItem);
  layout->addWidget(m_pIcon);
  layout->addWidget(m_pCustomWidget);
  layout->addLayout(column);
  layout->addWidget(m_pTipText);
  layout->addWidget(m_pTip1Text, 1);
  layout->addWidget(m_pTextBtn);
  layout->addWidget(m_pCloseBtn);
  for (QWidget* child : {static_cast<QWidget*>(m_pIcon), static_cast<QWidget*>(m_pCustomWidget),
                         static_cast<QWidget*>(m_pTopText), static_cast<QWidget*>(m_pBottomMarkText),
                         static_cast<QWidget*>(m_pBottomText), static_cast<QWidget*>(m_pTipText),
                         static_cast<QWidget*>(m_pTip1Text), static_cast<QWidget*>(m_pTextBtn),
                         static_cast<QWidget*>(m_pCloseBtn)}) {
    child->hide();
  }
  static const char* const kTypes[] = {"small", "medium", "large"};
  if (size >= TOAST_TIP_SIZE_TYPE_SMALL && size <= TOAST_TIP_SIZE_TYPE_LARGE) {
    const QString type = QLatin1String(kTypes[size]);
    setProperty("type", type);
    UICommon_SetObjectProperty(m_pTipText, "type", type);
    UICommon_SetObjectProperty(m_pTip1Text, "type", type);
  }
}

bool ToastTipItemWidget::UpdateData(const _ToastTipData& data) {
  if (!m_pIcon || !m_pCustomWidget || !m_pTopText || !m_pBottomMarkText || !m_pBottomText || !m_pTipText ||
      !m_pTextBtn || !m_pCloseBtn) {
    return false;
  }
  if (data.IsEmpty()) return false;
  m_data = data;
  if (!m_data.bAutoClose && m_data.nShowTime == 0) m_data.nShowTime = 1;
  m_pIcon->setVisible(data.bShowIcon);
  if (data.bShowIcon) UICommon_SetObjectProperty(m_pIcon, "IconType", data.strIconType);
  if (data.bShowText) {
    m_pTopText->setText(data.strTopText);
    m_pBottomText->setText(data.strBottomText);
    m_pBottomMarkText->setText(data.strBottomMarkText);
    m_pTopText->show();
    m_pBottomText->show();
    m_pBottomMarkText->setVisible(data.bShowBottomMark);
  } else {
    m_pTopText->hide();
    m_pBottomText->hide();
    m_pBottomMarkText->hide();
  }
  m_pTipText->setText(data.strTipText, data.strTipTextExtra);
  m_pTipText->setVisible(data.bShowTipText);
  m_pTip1Text->setText(data.strTip1Text);
  m_pTip1Text->setVisible(data.bShowTip1Text);
  m_pTextBtn->setText(data.strBtnText);
  m_pTextBtn->setVisible(data.bShowTextBtn);
  if (data.bShowTextBtn) UICommon_SetObjectProperty(m_pTextBtn, "BtnType", data.strBtnType);
  m_pCloseBtn->setVisible(data.bShowCloseBtn);
  return true;
}

void ToastTipItemWidget::ClearData() {
  m_data = _ToastTipData{};
  if (!m_pIcon || !m_pCustomWidget || !m_pTopText || !m_pBottomMarkText || !m_pBottomText || !m_pTipText ||
      !m_pTextBtn || !m_pCloseBtn) {
    return;
  }
  m_pIcon->hide();
  for (zxLabel* label : {m_pTopText, m_pBottomMarkText, m_pBottomText}) {
    label->setText(QString());
    label->hide();
  }
  m_pTipText->setText(QString(), QString());
  m_pTipText->hide();
  m_pTip1Text->setText(QString());
  m_pTip1Text->hide();
  m_pTextBtn->setText(QString());
  m_pTextBtn->hide();
  m_pCloseBtn->show();
  repaint();
}

void ToastTipItemWidget::TimeDiminishing(int elapsed) {
  if (m_data.bAutoClose) m_data.nShowTime = std::max(0, m_data.nShowTime - elapsed);
}

void ToastTipItemWidget::SlotOpenText() {
  if (m_data.funcOpenText) m_data.funcOpenText();
  emit SignalCheckItem(m_data.strId, m_data.dataExtra);
  if (m_data.bCloseOnOpen) {
    m_data.nShowTime = 0;
    emit SignalCloseItem();
  }
}

void ToastTipItemWidget::SlotCloseItem() {
  m_data.nShowTime = 0;
  emit SignalCloseItem();
}

ToastTipListWidget::ToastTipListWidget(QWidget* parent, const int& id, const QString& name)
    : zxWidget(parent, id, name), m_timer(this), m_judger(this) {
  if (!Embedded() && parent == nullptr) {
    ResetFirstSetHighDpi();
    SetQssRequests(getCommonTypeCombine(QStringLiteral("ToastTipWidget")));
    setListenType(getListenTypeWithId(QStringLiteral("ToastTipListWidget"),
                                      QString::number(reinterpret_cast<quintptr>(this))));
    SetHighDpiWidget(this);
    m_bTopLevelDpi = true;
    zxHighDpiManager* dpi = zxHighDpiManager::getInstance();
    connect(dpi, &zxHighDpiManager::SignalHighDpiChangeForMajor, this, &ToastTipListWidget::OnHighDpiMajorChange);
    connect(dpi, &zxHighDpiManager::SignalHighDpiChangeForMinor, this, &ToastTipListWidget::OnHighDpiMinorChange);
    m_pHighDpiJudger = new CJugderUpdate(this);
    m_pHighDpiJudger->setJudgerTime(1000);
    m_pHighDpiJudger->setFirstActionIfIdle(false);
    connect(m_pHighDpiJudger, &CJugderUpdate::SignalJudgeAction, this, &ToastTipListWidget::OnDpiChangeTimer);
  }
  InitUI();
}

ToastTipListWidget::~ToastTipListWidget() {
  for (ToastTipItemWidget*& item : m_listItems) {
    item->deleteLater();
    item = nullptr;
  }
}

bool ToastTipListWidget::Embedded() const { return IsEmbedded(); }

void ToastTipListWidget::InitUI() {
  if (!Embedded()) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  setAttribute(Qt::WA_DeleteOnClose);
  connect(&m_timer, &QTimer::timeout, this, &ToastTipListWidget::SlotTimer);
  m_judger.setFirstActionIfIdle(false);
  m_judger.setJudgerTime(1000);
  connect(&m_judger, &CJugderUpdate::SignalJudgeAction, this, &ToastTipListWidget::DoJudgerAction);
  m_pLayout = new zxVBoxLayout(this);
}

void ToastTipListWidget::InitData(int count, Qt::Alignment listAlign, Qt::Alignment itemAlign,
                                  TOAST_TIP_SIZE_TYPE size, bool autoMove, bool reserve) {
  m_nItemCount = count;
  m_bAutoMove = autoMove;
  m_nAlignment = listAlign;
  if (count < 1) {
    m_pLayout->setAlignment(listAlign);
    return;
  }
  for (int i = 0; i < count; ++i) {
    auto* item = new ToastTipItemWidget(this, size, itemAlign, reserve, -1, QStringLiteral("ToastTipItemWidget"));
    item->setObjectName(QStringLiteral("ToastTipItemWidget"));
    m_listItems.append(item);
    item->hide();
    connect(item, &ToastTipItemWidget::SignalCloseItem, this, &ToastTipListWidget::SlotCloseItem);
    connect(item, &ToastTipItemWidget::SignalCheckItem, this, &ToastTipListWidget::SignalCheckItem);
    auto* row = new zxHBoxLayout;
    if (itemAlign == Qt::AlignLeft) {
      row->addWidget(item);
      row->addStretch(1);
    } else if (itemAlign == Qt::AlignRight) {
      row->addStretch(1);
      row->addWidget(item);
    } else {
      row->addStretch(1);
      row->addWidget(item);
      row->addStretch(1);
    }
    m_pLayout->addLayout(row);
  }
  m_pLayout->setAlignment(listAlign);
}

void ToastTipListWidget::AddTipData(const _ToastTipData& data) {
  if (data.IsEmpty()) return;
  if (m_listCacheData.isEmpty()) UpdateShow();
  if (!DeduplicateTipData(data)) {
    m_listCacheData.append(data);
    BeyondThresholdRemovePrivious();
  }
  if (!data.bAutoClose) {
    m_judger.startJudge();
  } else if (!m_timer.isActive()) {
    m_timer.start(200);
  }
}

bool ToastTipListWidget::DeduplicateTipData(const _ToastTipData& data) {
  for (_ToastTipData& queued : m_listCacheData) {
    if (queued == data) {
      queued = data;
      return true;
    }
  }
  return false;
}

void ToastTipListWidget::BeyondThresholdRemovePrivious() {
  if (!m_bCacheLimit || m_listCacheData.size() < m_nCacheThreshold || m_nCacheThreshold <= m_nCacheRemoveCount ||
      m_nCacheRemoveCount < 1) {
    return;
  }
  m_listCacheData.erase(m_listCacheData.begin(), m_listCacheData.begin() + m_nCacheRemoveCount);
}

void ToastTipListWidget::SetCacheAttributeData(bool enable, int threshold, int removeCount) {
  m_bCacheLimit = enable;
  m_nCacheThreshold = threshold;
  m_nCacheRemoveCount = removeCount;
}

void ToastTipListWidget::UpdateTipData(const _ToastTipData& data) {
  ToastTipItemWidget* shown = nullptr;
  for (ToastTipItemWidget* item : std::as_const(m_listItems)) {
    // Shown within the list (the list window itself may be hidden meanwhile).
    if (item->GetTipID() == data.strId && !item->isHidden()) {
      shown = item;
      break;
    }
  }
  const bool onDisplay = std::any_of(m_listShowData.begin(), m_listShowData.end(),
                                     [&](const _ToastTipData& d) { return d.strId == data.strId; });
  if (!shown || !onDisplay) {
    AddTipData(data);
    m_judger.startJudge();
    return;
  }
  for (_ToastTipData& record : m_listShowData) {
    if (record.strId == data.strId) record = data;
  }
  shown->UpdateData(data);
  m_judger.startJudge();
}

void ToastTipListWidget::RemoveTipData(const QString& id) {
  const auto matches = [&](const _ToastTipData& d) { return d.strId == id; };
  const int removed = RemoveIf(m_listShowData, matches) + RemoveIf(m_listCacheData, matches);
  if (removed == 0) return;
  if (m_bNeedJugderWhenRemove) {
    m_judger.startJudge();
  } else {
    DoJudgerAction();
  }
}

void ToastTipListWidget::ClearAllData() {
  m_listCacheData.clear();
  m_listShowData.clear();
  m_judger.startJudge();
}

void ToastTipListWidget::SetShowPos(const QPoint& pos) {
  m_ptShowPos = pos;
  UpdateShow();
}

void ToastTipListWidget::UpdateShow() {
  for (ToastTipItemWidget* item : std::as_const(m_listItems)) {
    if (item->IsWaiteForShow()) {
      item->setVisible(true);
      item->SetWaiteForShow(false);
    }
  }
  UpdatePosShow();
  setVisible(!m_listShowData.isEmpty());
  if (isVisible()) UpdatePosShow();
  emit SignalUpdateShow();
}

void ToastTipListWidget::UpdatePosShow() {
  if (!m_bAutoMove) return;
  const int x = m_ptShowPos.x();
  const int y = m_ptShowPos.y();
  const int w = width();
  const int h = height();
  const Qt::Alignment a = m_nAlignment;
  if (a == (Qt::AlignLeft | Qt::AlignTop)) {
    move(x, y);
  } else if (a == (Qt::AlignRight | Qt::AlignTop)) {
    move(x - w, y);
  } else if (a == (Qt::AlignLeft | Qt::AlignBottom)) {
    move(x, y - h);
  } else if (a == (Qt::AlignRight | Qt::AlignBottom)) {
    move(x - w, y - h);
  } else if (a == Qt::AlignCenter) {
    const int left = static_cast<int>(x - 0.5 * w);
    move(left, m_bEnableAdjustY ? static_cast<int>(y - 0.5 * h) : y);
  }
}

void ToastTipListWidget::SetEnableAdjustY(bool enable) {
  m_bEnableAdjustY = enable;
  if (m_pLayout) m_pLayout->setAlignment(m_nAlignment | Qt::AlignTop);
}

void ToastTipListWidget::OnWidgetDataRefresh() {
  if (m_nItemCount < 1) {
    UpdateShow();
    return;
  }
  for (int i = 0; i < m_nItemCount && i < m_listItems.size(); ++i) {
    ToastTipItemWidget* item = m_listItems.at(i);
    if (i < m_listShowData.size()) {
      item->UpdateData(m_listShowData.at(i));
      item->setVisible(true);
    } else if (!m_listCacheData.isEmpty()) {
      m_listShowData.append(m_listCacheData.takeFirst());
      item->UpdateData(m_listShowData.last());
      item->SetWaiteForShow(true);
    } else if (!item->isHidden()) {
      item->hide();
      item->ClearData();
      item->SetWaiteForShow(false);
    }
  }
  UpdateShow();
}

void ToastTipListWidget::DoJudgerAction() { OnWidgetDataRefresh(); }

void ToastTipListWidget::OnDpiChangeTimer() { OnHighDpiChangeAction(); }

void ToastTipListWidget::OnHighDpiMajorChange(QWidget* widget) { HighDpiChangeForMajorHandler(widget); }

void ToastTipListWidget::OnHighDpiMinorChange(QWidget* widget) { HighDpiChangeForMinorHandler(widget); }

void ToastTipListWidget::OnHighDpiChangeAction() { ResetHighDpiChangeBaseAction(this, m_bTopLevelDpi); }

void ToastTipListWidget::SlotTimer() {
  if (m_listItems.isEmpty()) {
    m_judger.startJudge();
    return;
  }
  QStringList runOut;
  for (int i = 0; i < m_listItems.size(); ++i) {
    ToastTipItemWidget* item = m_listItems.at(i);
    if (!item->IsAutoClose()) continue;
    if (i < m_listShowData.size()) {
      _ToastTipData& record = m_listShowData[i];
      record.nShowTime = std::max(0, record.nShowTime - 200);
    }
    item->TimeDiminishing(200);
    if (item->IsRunOutOfTime()) runOut << item->GetTipID();
  }
  // Removed after the walk, so each item's record is the one it had at the tick.
  for (const QString& id : runOut) RemoveIf(m_listShowData, [&](const _ToastTipData& d) { return d.strId == id; });
  m_judger.startJudge();
}

void ToastTipListWidget::SlotCloseItem() {
  for (ToastTipItemWidget* item : std::as_const(m_listItems)) {
    if (!item->IsRunOutOfTime()) continue;
    const QString id = item->GetTipID();
    for (;;) {
      auto it = std::find_if(m_listShowData.begin(), m_listShowData.end(),
                             [&](const _ToastTipData& d) { return d.strId == id; });
      if (it == m_listShowData.end()) break;
      const _ToastTipData record = *it;
      RemoveIf(m_listShowData, [&](const _ToastTipData& d) { return d == record; });
      emit SignalCloseItemByClicked(record.nCode);
    }
  }
  m_judger.startJudge();
}

void ToastTipListWidget::showEvent(QShowEvent* event) {
  zxWidget::showEvent(event);
  if (!Embedded() && m_bTopLevelDpi) {
    zxHighDpiManager::getInstance()->RegisterHighDpiTopWidget(getListenType(), this, this);
  }
  UpdatePosShow();
}

bool ToastTipListWidget::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  return zxWidget::nativeEvent(eventType, message, result);
}
