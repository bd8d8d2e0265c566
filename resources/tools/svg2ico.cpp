// svg2ico: renders an SVG drawing at several sizes and packs the results into
// one Windows icon file. Used to produce skins/default/AppIcon_zd.ico from
// art/AppIcon_zd.svg; the .ico is committed, so the build never runs this.
//
//   cmake --build <build-dir> --target lumo_svg2ico
//   <build-dir>/bin/lumo_svg2ico resources/art/AppIcon_zd.svg resources/skins/default/AppIcon_zd.ico
//
// Entries below 256 pixels are 32-bit DIBs (what every icon reader knows);
// the 256-pixel entry is PNG-compressed, as the format allows since Vista.

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <vector>

namespace {

QImage render(QSvgRenderer& svg, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  svg.render(&painter, QRectF(0, 0, size, size));
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray dibEntry(const QImage& image) {
  const int size = image.width();
  const int maskStride = ((size + 31) / 32) * 4;
  QByteArray out;
  QDataStream stream(&out, QIODevice::WriteOnly);
  stream.setByteOrder(QDataStream::LittleEndian);
  // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
  stream << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(32) << quint32(0)
         << quint32(size * size * 4 + maskStride * size) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
  for (int y = size - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < size; ++x)
      stream << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x])) << quint8(qAlpha(line[x]));
  }
  // AND mask for readers that ignore alpha: set where the pixel is fully transparent.
  for (int y = size - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QByteArray row(maskStride, '\0');
    for (int x = 0; x < size; ++x)
      if (qAlpha(line[x]) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    stream.writeRawData(row.constData(), row.size());
  }
  return out;
}

QByteArray pngEntry(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.svg output.ico\n", argv[0]);
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "svg2ico: cannot read %s\n", argv[1]);
    return 1;
  }

  const std::vector<int> sizes{16, 20, 24, 32, 40, 48, 64, 256};
  std::vector<QByteArray> entries;
  for (int size : sizes) {
    const QImage image = render(svg, size);
    entries.push_back(size >= 256 ? pngEntry(image) : dibEntry(image));
  }

  QByteArray out;
  QDataStream stream(&out, QIODevice::WriteOnly);
  stream.setByteOrder(QDataStream::LittleEndian);
  stream << quint16(0) << quint16(1) << quint16(sizes.size());  // ICONDIR: reserved, type 1 = icon, count
  quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const quint8 dimension = sizes[i] >= 256 ? 0 : static_cast<quint8>(sizes[i]);  // 0 stands for 256
    stream << dimension << dimension << quint8(0) << quint8(0) << quint16(1) << quint16(32)
           << quint32(entries[i].size()) << offset;
    offset += static_cast<quint32>(entries[i].size());
  }
  for (const QByteArray& entry : entries) stream.writeRawData(entry.constData(), entry.size());

  QFile file(QString::fromLocal8Bit(argv[2]));
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
    std::fprintf(stderr, "svg2ico: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
