#include "platform/widgets/ReadOnlyLook.h"

#include <QLineEdit>
#include <QPalette>

void ShowReadOnly(QLineEdit* field) {
  field->setReadOnly(true);
  // The styles paint a field's inside in the palette's base colour; the
  // window's own colour there says "not for typing" as a static text does.
  QPalette p = field->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setBrush(g, QPalette::Base, p.brush(g, QPalette::Window));
  field->setPalette(p);
}
