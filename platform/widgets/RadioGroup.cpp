#include "platform/widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/Error.h"
#include "platform/Guarded.h"

TRadioGroup::TRadioGroup(QWidget* parent) : TRadioGroup(QString(), parent) {}

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent), m_layout(new QVBoxLayout(this)), m_group(new QButtonGroup(this)) {
  m_group->setExclusive(true);
  // Items share the group's inside evenly, as in a small fixed-size group:
  // each row gets its part whatever the items' preferred heights, so in a
  // tight group no item is pushed past the frame or clipped by its own row.
  m_layout->setContentsMargins(8, 0, 4, 0);
  m_layout->setSpacing(0);
  connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) emit Click();
  });
  // The window names the group after creating it; the items follow.
  connect(this, &QObject::objectNameChanged, this, &TRadioGroup::nameItems);
}

void TRadioGroup::SetItems(const QStringList& items) {
  for (QRadioButton* b : std::as_const(m_buttons)) {
    m_group->removeButton(b);
    delete b;
  }
  m_buttons.clear();
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items.at(i), this);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_group->addButton(b, i);
    m_layout->addWidget(b, 1);
    m_buttons.append(b);
  }
  nameItems();
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (const QRadioButton* b : m_buttons) items.append(b->text());
  return items;
}

QRadioButton* TRadioGroup::Item(int i) const { return m_buttons.value(i, nullptr); }

int TRadioGroup::ItemIndex() const { return m_group->checkedId(); }

void TRadioGroup::SetItemIndex(int i) {
  if (i < -1 || i >= m_buttons.size())
    throw TrimdeckError(
        QStringLiteral("Radio group item %1 refused: the group has %2 items").arg(i).arg(m_buttons.size()));
  if (i == ItemIndex()) return;
  if (i >= 0) {
    m_buttons.at(i)->setChecked(true);
  } else {
    // An exclusive group will not let its checked button go.
    m_group->setExclusive(false);
    m_buttons.at(ItemIndex())->setChecked(false);
    m_group->setExclusive(true);
  }
  guard::RaisePending();
}

void TRadioGroup::nameItems() {
  const QString base = objectName();
  for (int i = 0; i < m_buttons.size(); ++i)
    m_buttons.at(i)->setObjectName(base.isEmpty() ? QString() : QStringLiteral("%1Item%2").arg(base).arg(i));
}
