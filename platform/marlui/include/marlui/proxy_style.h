#pragma once
// The application style: Fusion, without the dotted focus frame (the style
// sheets mark focus themselves).

#include <QProxyStyle>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT ProxyStyle : public QProxyStyle {
  Q_OBJECT

 public:
  ProxyStyle();
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
