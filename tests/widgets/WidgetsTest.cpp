/*
 * Collects error box texts in m_messages during each test, then removes the sink.
 */
#include "tests/widgets/WidgetsTest.h"

#include "platform/ErrorBox.h"
#include "tests/fixtures/TestMain.h"

void WidgetsTest::init() {
  m_messages.clear();
  ErrorBox::SetSink([this](const QString& text) { m_messages.append(text); });
}

void WidgetsTest::cleanup() { ErrorBox::SetSink({}); }

TRIMDECK_TEST_MAIN(WidgetsTest)
