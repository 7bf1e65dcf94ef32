// bench_bare_window: the toolkit's floor for the start-up bench. A plain
// QApplication and a 473x294 QWidget with one label; reports its first
// frame and exits.

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "bench/FirstFrame.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(473, 294);
  window.setWindowTitle(QStringLiteral("Bare"));
  auto* label = new QLabel(QStringLiteral("Bare Qt window"), &window);
  label->move(8, 8);
  FirstFrame frame(&window);
  window.show();
  return app.exec();
}
