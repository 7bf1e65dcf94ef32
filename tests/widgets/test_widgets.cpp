/*
 * Gives each test a fresh ErrorCapture, dropped before the base class cleanup.
 */
#include "tests/widgets/test_widgets.h"

#include "tests/fixtures/TestMain.h"

void TestWidgets::init() { m_boxes.emplace(); }

void TestWidgets::cleanup() {
  m_boxes.reset();
  TestSuite::cleanup();
}

TRIMDECK_TEST_MAIN(TestWidgets)
