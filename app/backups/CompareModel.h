#pragma once
// The fields in which a backup and the controller differ, one row each:
// profile, field (named as the window names it), the controller's value,
// the file's value, the unit, and a tick box saying whether Apply takes the
// file's value. Counters are shown and never ticked. After an apply each
// ticked row says whether the controller holds the file's value.

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "backup/BackupFile.h"

namespace backups {

class CompareModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { ProfileColumn, FieldColumn, ControllerColumn, FileColumn, UnitColumn, ResultColumn, kColumns };

  struct Row {
    int profile = 0;             // 0..2
    const backup::Field* field = nullptr;
    long long controller = 0;    // stored values
    long long file = 0;
    bool ticked = false;
    bool outsideWindowRange = false;   // the file's value is beyond the window's spin
    QString result;              // after an apply
  };

  explicit CompareModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // One row per field that differs, for every profile the file holds that
  // the controller's backup holds too.
  void Compare(const backup::Backup& file, const backup::Backup& controller);

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::vector<Row>& Rows() const { return m_rows; }
  // The profiles with at least one ticked row, ascending.
  std::vector<int> TickedProfiles() const;
  // `images` with the file's value in every ticked field of `profile`.
  backup::ProfileImages Applied(int profile, backup::ProfileImages images) const;
  // Notes for each ticked row of `profile` whether `readBack` holds it.
  void SetResults(int profile, const backup::ProfileImages& readBack);
  void SetResult(int profile, const QString& text);   // every ticked row of the profile

 private:
  std::vector<Row> m_rows;
};

}  // namespace backups
