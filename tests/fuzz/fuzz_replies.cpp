// The whole reply path: an offscreen window fed arbitrary bytes through the
// parser into HandleReply and every page's case. An error may only take the
// error-box path; afterwards the dispatch frame must have let go of the
// window (Updating clear, poll timer running again).

#include <QApplication>
#include <cstdint>
#include <cstdlib>

#include "app/Unit1.h"
#include "platform/ErrorBox.h"
#include "platform/Timer.h"

namespace {
TForm1* form() {
  static int argc = 1;
  static char name[] = "fuzz_replies";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TRIMDECK_NO_SYSTEM_PORTS", "1");
    qputenv("TRIMDECK_PORT_DIR", "/nonexistent/trimdeck-fuzz");
    qputenv("TRIMDECK_SETTINGS", "/nonexistent/trimdeck-fuzz.ini");
    ErrorBox::SetSink([](const QString&) {});
    return new QApplication(argc, argv);
  }();
  (void)app;
  static TForm1* f = [] {
    auto* form = new TForm1;
    // Running, as after the first reply: every byte must leave it running.
    form->Timer1->SetEnabled(true);
    return form;
  }();
  return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TForm1* f = form();
  for (std::size_t i = 0; i < size; ++i) {
    // Only the reply's handling can throw out of a received byte.
    bool replied = false;
    ErrorBox::Run([&] {
      try {
        replied = f->ReceiveByte(data[i]);
      } catch (...) {
        replied = true;
        throw;
      }
    });
    if (f->Updating != 0 || !f->Timer1->Enabled()) std::abort();
    if (!replied) continue;
    // Let the page handle an edit of whatever it now shows, as a user would.
    if (data[i] & 1) ErrorBox::Run([f] { f->Edit1Change(); });
    if (data[i] & 2) ErrorBox::Run([f] { f->MaskEdit2Exit(); });
  }
  return 0;
}
