#include <gtest/gtest.h>

#include <QApplication>

// Widget tests: run under the offscreen platform or under tests/kit/with-xvfb.sh.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
