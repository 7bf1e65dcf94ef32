// Shows the window on whatever screen the platform offers and prints where
// its parts came to lie, one fact a line, for the shell tests to judge under
// screen sizes and scale factors that must be set before the application
// starts:
//   screen X Y W H                   the screen's free area
//   frame X Y W H                    the window, frame included
//   group W H                        the "Current Profile" group
//   inside X Y W H                   the group's area within its frame
//   item I X Y W H  X Y W H          radio item I and its circle, in the group

#include <QApplication>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdio>

#include "app/Unit1.h"
#include "platform/widgets/RadioGroup.h"

namespace {
void print(const char* what, const QRect& r) {
  std::printf("%s %d %d %d %d\n", what, r.x(), r.y(), r.width(), r.height());
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TForm1 f;
  f.show();
  QApplication::processEvents();
  print("screen", f.screen()->availableGeometry());
  print("frame", f.frameGeometry());
  TRadioGroup* g = f.RadioGroup1;
  std::printf("group %d %d\n", g->width(), g->height());
  print("inside", g->contentsRect());
  for (int i = 0; i < g->Items().size(); ++i) {
    QRadioButton* b = g->Item(i);
    QStyleOptionButton opt;
    opt.initFrom(b);
    const QRect circle = b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, b);
    const QRect item = b->geometry();
    std::printf("item %d %d %d %d %d  %d %d %d %d\n", i, item.x(), item.y(), item.width(), item.height(),
                circle.x() + item.x(), circle.y() + item.y(), circle.width(), circle.height());
  }
  return 0;
}
