#pragma once
// Pop widgets over a window: a mask covering the window's content widget
// holds them, one entry per name, placed by alignment; modal pops are
// addressed to the proxy window registered for their pop type.
// UI thread only.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "marlui/marlui_export.h"

struct MARLUI_EXPORT DATA_POP_MASK_INFO {
  QString name;                      // the entry's identifier
  QPointer<QWidget> widget;          // shown on the mask (reparented to it)
  int offset = 0;                    // added to the placed vertical position
  int alignment = Qt::AlignCenter;   // 132: centred
  bool clickCloses = false;          // a click on the mask outside the widget closes it
  bool shown = true;                 // show the widget when placed
  bool dimmed = true;                // darken the content under the mask
  bool focus = true;                 // give the widget the focus
};

struct MARLUI_EXPORT DATA_MODAL_INFO : DATA_POP_MASK_INFO {
  int popType = 0;  // the proxy type the pop is addressed to
};

class MARLUI_EXPORT CCommonMask : public QWidget {
  Q_OBJECT

 public:
  // Covers `host` and follows its size.
  explicit CCommonMask(QWidget* host);
  ~CCommonMask() override;

  // Places the entry (a previous entry of the same name is closed first).
  void ShowWidget(const DATA_POP_MASK_INFO& info);
  void ClearWidgetsOnMask();
  bool CheckIsMaskShow() const { return isVisible(); }
  bool GetIfPopExistID(const QString& name) const;
  void closeWidgetById(const QString& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct Entry {
    DATA_POP_MASK_INFO info;
  };
  void Place(const Entry& entry);
  void Forget(QWidget* widget);
  void HideWhenEmpty();

  QWidget* m_host;
  QHash<QString, Entry> m_entries;
  QStringList m_order;  // oldest first
};

// The mask of a window, made on first use over the window's content widget.
class MARLUI_EXPORT CCommonMaskWindowProxy {
 public:
  explicit CCommonMaskWindowProxy(QWidget* maskHost) : m_maskHost(maskHost) {}
  virtual ~CCommonMaskWindowProxy() = default;

  void ShowWidgetToWindowMask(const DATA_POP_MASK_INFO& info);
  CCommonMask* Mask() const { return m_mask; }

 private:
  QPointer<QWidget> m_maskHost;
  QPointer<CCommonMask> m_mask;
};

// A window that receives modal pops of its type while it lives (the newest
// of a type receives them).
class MARLUI_EXPORT CModalPopProxy {
 public:
  explicit CModalPopProxy(int popType);
  virtual ~CModalPopProxy();
  CModalPopProxy(const CModalPopProxy&) = delete;
  CModalPopProxy& operator=(const CModalPopProxy&) = delete;

  int PopType() const { return m_popType; }
  virtual void OnPopWidget(const DATA_MODAL_INFO& info) = 0;
  virtual void OnClearMask() = 0;
  virtual bool OnIsMaskShow() = 0;
  virtual bool OnIsPopExist(const QString& name) = 0;
  virtual void OnClosePop(const QString& name) = 0;

  // The proxy registered for `popType`, or null.
  static CModalPopProxy* Find(int popType);

 private:
  int m_popType;
};

// Hands the pop to the proxy of its type; without one, or without a widget,
// the pop is dropped with a warning. Answers whether a proxy took it.
MARLUI_EXPORT bool modModalPop_PopWidget(const DATA_MODAL_INFO& info);
