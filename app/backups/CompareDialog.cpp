/*
 * Shows where a backup file and the controller differ and lets the user tick which fields to take
 * from the file. The dialog sends nothing itself: its buttons become the ApplyClicked and
 * StoreClicked signals, and the receiver reports back through the model, SetMessage and
 * SetStoreAvailable. Show starts each comparison afresh, so one dialog can serve many files.
 */
#include "app/backups/CompareDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace backups {

CompareDialog::CompareDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CompareDialog"));
  setWindowModality(Qt::WindowModal);
  resize(560, 360);
  m_message = new QLabel(this);
  m_message->setWordWrap(true);
  m_table = new QTableView(this);
  // The table only points to the model, which is a member of the dialog and stays the same for
  // every comparison.
  m_table->setModel(&m_model);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
  m_table->horizontalHeader()->setStretchLastSection(true);
  auto* buttons = new QDialogButtonBox(this);
  m_apply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::ApplyRole);
  m_store = buttons->addButton(QStringLiteral("Store to EEPROM"), QDialogButtonBox::ActionRole);
  buttons->addButton(QDialogButtonBox::Close);
  m_apply->setDefault(true);
  m_apply->setStatusTip(QStringLiteral("Push the ticked fields, read them back and compare"));
  m_store->setToolTip(QStringLiteral("Available once an apply has read back equal"));
  connect(m_apply, &QPushButton::clicked, this, &CompareDialog::ApplyClicked);
  connect(m_store, &QPushButton::clicked, this, &CompareDialog::StoreClicked);
  // Ticking reaches the button through the model: with the last tick gone, Apply is disabled. Show
  // sets the state for a new comparison itself.
  connect(&m_model, &QAbstractItemModel::dataChanged, this,
          [this] { m_apply->setEnabled(!m_model.TickedProfiles().empty()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_message);
  layout->addWidget(m_table, 1);
  layout->addWidget(buttons);
}

void CompareDialog::Show(const QString& fileName, const backup::Backup& file, const backup::Backup& controller,
                         const QStringList& warnings) {
  m_file = file;
  m_fileName = fileName;
  // Must come before the row count and the ticked profiles are asked for, as both describe the
  // comparison made here.
  m_model.Compare(file, controller);
  setWindowTitle(QStringLiteral("Compare with %1").arg(QFileInfo(fileName).fileName()));
  const bool any = m_model.rowCount() > 0;
  m_table->setVisible(any);
  m_apply->setEnabled(!m_model.TickedProfiles().empty());
  // An apply that held for an earlier comparison gives no right to store in this one.
  SetStoreAvailable(false);
  // Three rows give "3 field(s) differ..."; two warnings add a second line with the number 2, and
  // their full texts go into the tooltip.
  QString message = any ? QStringLiteral("%1 field(s) differ. Apply takes the file's value for the ticked ones.")
                              .arg(m_model.rowCount())
                        : QStringLiteral("No differences");
  if (!warnings.isEmpty())
    message += QStringLiteral("\nThe file holds %1 value(s) outside the window's ranges: applied only when ticked.")
                   .arg(warnings.size());
  SetMessage(message);
  m_message->setToolTip(warnings.join(QLatin1Char('\n')));
  m_table->resizeColumnsToContents();
  open();
}

void CompareDialog::SetMessage(const QString& text) { m_message->setText(text); }
QString CompareDialog::Message() const { return m_message->text(); }

// The tooltip changes with the state, so a disabled button explains what it is waiting for.
void CompareDialog::SetStoreAvailable(bool available) {
  m_store->setEnabled(available);
  m_store->setToolTip(available ? QStringLiteral("Store what the controller now holds in its EEPROM")
                                : QStringLiteral("Available once an apply has read back equal"));
}

}  // namespace backups
