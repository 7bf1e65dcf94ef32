#pragma once
// The comparison of a backup with the controller: one row per differing
// field, Apply for the ticked rows, and "Store to EEPROM" once an apply has
// read back equal, byte for byte.

#include <QDialog>

#include "app/backups/CompareModel.h"

class QLabel;
class QPushButton;
class QTableView;

namespace backups {

class CompareDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CompareDialog(QWidget* parent);

  // A new comparison: the file's name, the rows, Store unavailable; the
  // reader's warnings (values beyond the window's ranges) are counted, and
  // listed in the message's tooltip.
  void Show(const QString& fileName, const backup::Backup& file, const backup::Backup& controller,
            const QStringList& warnings = {});
  CompareModel& Model() { return m_model; }
  const backup::Backup& File() const { return m_file; }
  const QString& FileName() const { return m_fileName; }
  void SetMessage(const QString& text);
  QString Message() const;
  void SetStoreAvailable(bool available);

  QPushButton* ApplyButton() const { return m_apply; }
  QPushButton* StoreButton() const { return m_store; }
  QTableView* Table() const { return m_table; }

 signals:
  void ApplyClicked();
  void StoreClicked();

 private:
  CompareModel m_model;
  backup::Backup m_file;
  QString m_fileName;
  QLabel* m_message;
  QTableView* m_table;
  QPushButton* m_apply;
  QPushButton* m_store;
};

}  // namespace backups
