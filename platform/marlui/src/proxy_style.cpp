/*
 * Draws widgets in Qt's Fusion style without the focus frame: that one primitive is dropped, the
 * others go on to QProxyStyle.
 */
#include "marlui/proxy_style.h"

#include <QStyleFactory>

ProxyStyle::ProxyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  if (element == PE_FrameFocusRect) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}
