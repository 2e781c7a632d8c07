// Build-time renderer of the theme's pictures: draws an SVG (through Qt's
// SVG image plug-in) at the given size and writes it as PNG or ICO, the
// format taken from the output's suffix.
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <in.svg> <out.png|out.ico> <width> <height>\n", argv[0]);
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
  reader.setScaledSize(QSize(QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt()));
  QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
    return 1;
  }
  image = image.convertToFormat(QImage::Format_ARGB32);
  QImageWriter writer(QString::fromLocal8Bit(argv[2]));
  if (!writer.write(image)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
