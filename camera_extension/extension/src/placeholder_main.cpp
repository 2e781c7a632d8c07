// Draws the camera extension's placeholder picture into the PNG given.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
    return 2;
  }
  QImage image(1280, 720, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 0, 720);
  // The extension's test compares the pixel at (2, 2) with this top colour, within 12 per channel,
  // so the two have to change together.
  gradient.setColorAt(0, QColor(0x1c, 0x2b, 0x4a));
  gradient.setColorAt(1, QColor(0x0b, 0x12, 0x22));
  painter.fillRect(image.rect(), gradient);
  // A camera outline: body and lens.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0xc8, 0xd2, 0xe6), 12));
  painter.setBrush(Qt::NoBrush);
  // Spans x 470 to 810 and y 250 to 470, so body and lens share the picture's centre, (640, 360).
  painter.drawRoundedRect(QRectF(470, 250, 340, 220), 30, 30);
  painter.drawEllipse(QPointF(640, 360), 70, 70);
  painter.end();
  return image.save(argv[1], "PNG") ? 0 : 1;
}
