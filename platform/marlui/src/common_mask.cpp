/*
 * Covers a host widget with a mask and shows named pops on it. ShowWidget records a pop in
 * m_entries by name and in m_order by the order of showing, then reparents and places it. Pops
 * leave through closeWidgetById or by hiding themselves, and the mask hides once m_entries is
 * empty. Modal pops take another path: modModalPop_PopWidget looks up a registered proxy by pop
 * type and hands the request to it.
 */
#include "marlui/common_mask.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <vector>

#include "marlui/log.h"

CCommonMask::CCommonMask(QWidget* host) : QWidget(host), m_host(host) {
  setObjectName(QStringLiteral("CommonMask"));
  setAttribute(Qt::WA_NoSystemBackground);
  host->installEventFilter(this);
  setGeometry(host->rect());
  hide();
}

CCommonMask::~CCommonMask() {
  // The pops die with the mask as its children: they must not call back into it.
  for (QObject* child : children()) {
    disconnect(child, nullptr, this, nullptr);
    child->removeEventFilter(this);
  }
  if (m_host) m_host->removeEventFilter(this);
}

void CCommonMask::ShowWidget(const DATA_POP_MASK_INFO& info) {
  QWidget* widget = info.widget.data();
  if (!widget) return;
  // A name reused for another widget closes the old one; the same widget shown again just moves to
  // the end of m_order.
  if (m_entries.contains(info.name) && m_entries[info.name].info.widget != widget) closeWidgetById(info.name);
  m_entries.insert(info.name, Entry{info});
  m_order.removeAll(info.name);
  m_order.append(info.name);
  if (widget->parentWidget() != this) widget->setParent(this, Qt::Widget);
  widget->installEventFilter(this);
  connect(widget, &QObject::destroyed, this, [this, widget] { Forget(widget); }, Qt::UniqueConnection);
  // The mask takes the host's size first, because Place aligns against the mask's own width and
  // height.
  setGeometry(m_host->rect());
  show();
  raise();
  Place(m_entries[info.name]);
  if (info.shown) widget->show();
  widget->raise();
  if (info.focus) widget->setFocus();
  update();
}

// On an 800 by 600 mask, a 200 by 100 pop with only AlignRight lands at x 600 and y 250 plus the
// offset. The offset is added after the alignment, so a positive one pushes a bottom-aligned pop
// past the lower edge.
void CCommonMask::Place(const Entry& entry) {
  QWidget* widget = entry.info.widget.data();
  if (!widget) return;
  widget->adjustSize();
  const QSize size = widget->size();
  const int a = entry.info.alignment;
  int x = (width() - size.width()) / 2;
  int y = (height() - size.height()) / 2;
  if (a & Qt::AlignLeft) x = 0;
  if (a & Qt::AlignRight) x = width() - size.width();
  if (a & Qt::AlignTop) y = 0;
  if (a & Qt::AlignBottom) y = height() - size.height();
  widget->move(x, y + entry.info.offset);
}

void CCommonMask::ClearWidgetsOnMask() {
  // Works on a copy, since closeWidgetById removes names from m_order.
  const QStringList names = m_order;
  for (const QString& name : names) closeWidgetById(name);
}

bool CCommonMask::GetIfPopExistID(const QString& name) const {
  auto it = m_entries.constFind(name);
  return it != m_entries.constEnd() && it->info.widget;
}

void CCommonMask::closeWidgetById(const QString& name) {
  auto it = m_entries.find(name);
  if (it == m_entries.end()) return;
  QPointer<QWidget> widget = it->info.widget;
  // The entry and the event filter go before close(), so the Hide event this causes does not come
  // back through eventFilter.
  m_entries.erase(it);
  m_order.removeAll(name);
  if (widget) {
    widget->removeEventFilter(this);
    widget->close();
  }
  HideWhenEmpty();
}

void CCommonMask::Forget(QWidget* widget) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (!it->info.widget || it->info.widget == widget) {
      m_order.removeAll(it.key());
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  HideWhenEmpty();
}

void CCommonMask::HideWhenEmpty() {
  if (m_entries.isEmpty()) hide();
  update();
}

bool CCommonMask::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && event->type() == QEvent::Resize) {
    setGeometry(m_host->rect());
    for (const Entry& entry : m_entries) Place(entry);
  } else if (event->type() == QEvent::Hide && watched != m_host) {
    // A pop closed by itself leaves the mask.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Hiding the mask or its host also sends Hide to the pops, but isHidden() stays false for
    // them, so they keep their entries and return with the mask.
    if (widget && widget->parentWidget() == this && widget->isHidden()) Forget(widget);
  }
  return QWidget::eventFilter(watched, event);
}

void CCommonMask::paintEvent(QPaintEvent*) {
  bool dimmed = false;
  for (const Entry& entry : m_entries) dimmed |= entry.info.dimmed;
  if (!dimmed) return;
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

void CCommonMask::mousePressEvent(QMouseEvent* event) {
  if (!m_order.isEmpty()) {
    // Only the pop shown last can be closed by a click beside it. The name is copied because
    // closeWidgetById drops it from m_order.
    const QString top = m_order.last();
    const Entry& entry = m_entries[top];
    if (entry.info.clickCloses && entry.info.widget && !entry.info.widget->geometry().contains(event->pos())) {
      closeWidgetById(top);
    }
  }
  event->accept();  // the content under the mask gets no clicks
}

void CCommonMaskWindowProxy::ShowWidgetToWindowMask(const DATA_POP_MASK_INFO& info) {
  if (!m_maskHost) return;
  if (!m_mask) m_mask = new CCommonMask(m_maskHost);
  m_mask->ShowWidget(info);
}

namespace {

std::vector<CModalPopProxy*>& Proxies() {
  static std::vector<CModalPopProxy*> proxies;
  return proxies;
}

}  // namespace

CModalPopProxy::CModalPopProxy(int popType) : m_popType(popType) { Proxies().push_back(this); }

CModalPopProxy::~CModalPopProxy() { std::erase(Proxies(), this); }

CModalPopProxy* CModalPopProxy::Find(int popType) {
  auto& proxies = Proxies();
  // Searches from the back, so the newest proxy for a type wins, and an older one takes over again
  // when it is destroyed.
  for (auto it = proxies.rbegin(); it != proxies.rend(); ++it) {
    if ((*it)->PopType() == popType) return *it;
  }
  return nullptr;
}

bool modModalPop_PopWidget(const DATA_MODAL_INFO& info) {
  if (!info.widget) {
    MARLUI_LOG_WARN("ModalPop", "pop {} dropped: its widget is gone", info.name);
    return false;
  }
  CModalPopProxy* proxy = CModalPopProxy::Find(info.popType);
  if (!proxy) {
    MARLUI_LOG_WARN("ModalPop", "pop {} dropped: no window takes pop type {}", info.name, info.popType);
    return false;
  }
  proxy->OnPopWidget(info);
  return true;
}
