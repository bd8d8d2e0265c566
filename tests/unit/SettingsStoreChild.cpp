// Writes one key into the per-user store and prints where the store lives.
#include <cstdio>

#include "detectors/Settings.h"

int main() {
  Settings store;
  store.setValue("need_recheck", 1);
  store.sync();
  std::printf("%s\n", qPrintable(Settings::filePath()));
  return store.status() == QSettings::NoError ? 0 : 1;
}
