#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QSet>

// Links only the resource library and never calls lumo::initResources():
// the skin must register itself, since the entry sets the application icon
// from it before any window exists.

namespace {

const char* const kSkinFiles[] = {
    ":/skins/default/AppIcon_zd.ico",
    ":/skins/default/titlebar/minimize.svg",
    ":/skins/default/titlebar/minimize-hover.svg",
    ":/skins/default/titlebar/minimize-down.svg",
    ":/skins/default/titlebar/maximize.svg",
    ":/skins/default/titlebar/maximize-hover.svg",
    ":/skins/default/titlebar/maximize-down.svg",
    ":/skins/default/titlebar/restore.svg",
    ":/skins/default/titlebar/restore-hover.svg",
    ":/skins/default/titlebar/restore-down.svg",
    ":/skins/default/titlebar/close.svg",
    ":/skins/default/titlebar/close-hover.svg",
    ":/skins/default/titlebar/close-down.svg",
    ":/skins/default/titlebar/close-disable.svg",
};

}  // namespace

TEST(SkinResources, EveryFileIsRegisteredAndDecodes) {
  for (const char* path : kSkinFiles) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(QFile::exists(path));
    QImageReader reader(path);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    if (QString(path).endsWith(".svg")) {
      EXPECT_EQ(image.size(), QSize(36, 36));
    }
  }
}

TEST(SkinResources, ApplicationIconHoldsEverySizeTheWindowAndTaskbarUse) {
  const QIcon icon(":/skins/default/AppIcon_zd.ico");
  ASSERT_FALSE(icon.isNull());
  QSet<int> sizes;
  for (const QSize& size : icon.availableSizes()) sizes.insert(size.width());
  for (int wanted : {16, 24, 32, 48, 256}) EXPECT_TRUE(sizes.contains(wanted)) << wanted;

  // The title bar shows it at 26 x 26: the picture must not be empty or see-through there.
  const QImage image = icon.pixmap(QSize(26, 26)).toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
}
