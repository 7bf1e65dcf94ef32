#include "tests/widgets/test_widgets.h"

#include "platform/ErrorBox.h"
#include "tests/fixtures/TestMain.h"

void TestWidgets::init() {
  m_messages.clear();
  ErrorBox::SetSink([this](const QString& text) { m_messages.append(text); });
}

void TestWidgets::cleanup() { ErrorBox::SetSink({}); }

TRIMDECK_TEST_MAIN(TestWidgets)
