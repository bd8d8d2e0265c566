#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests of Qt objects need an application object; the event loop runs only
// where a test spins it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
