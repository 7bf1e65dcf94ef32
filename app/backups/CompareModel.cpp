/*
 * Finds the fields whose stored values differ between a backup file and the controller, and
 * carries the user's ticks on them through an apply. Compare fills the rows; a view reads them
 * through data and can change only the ticks, through setData. TickedProfiles then names the
 * profiles to write, Applied builds the images for one of them, and SetResults or SetResult notes
 * the outcome in the same ticked rows. Rows point at the entries of backup::Fields(), so those
 * must outlive the rows.
 */
#include "app/backups/CompareModel.h"

#include <algorithm>

#include "backup/Steps.h"

namespace backups {

using backup::Field;

void CompareModel::Compare(const backup::Backup& file, const backup::Backup& controller) {
  beginResetModel();
  m_rows.clear();
  for (const backup::ProfileBackup& p : file.profiles) {
    const backup::ProfileBackup* held = controller.Find(p.profile);
    // A profile that only the file holds gets no rows, so nothing of it can be ticked or applied.
    if (!held) continue;
    for (const Field& f : backup::Fields()) {
      const long long want = f.Get(p.images), have = f.Get(held->images);
      if (want == have) continue;
      Row r;
      r.profile = p.profile;
      r.field = &f;
      r.controller = have;
      r.file = want;
      // Both ends of the spin are inside: with 0 to 100, a file value of 100 passes and 101 is
      // outside. A field without a spin is never outside.
      r.outsideWindowRange = f.hasSpin && (want < f.spinMin || want > f.spinMax);
      // A value the window would not take is applied only when the user ticks it.
      r.ticked = !f.readOnly && !r.outsideWindowRange;
      m_rows.push_back(r);
    }
  }
  endResetModel();
}

QVariant CompareModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
  const Row& r = m_rows[std::size_t(index.row())];
  const Field& f = *r.field;
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case ProfileColumn: return r.profile + 1;
      case FieldColumn: return f.caption;
      // The unit has a column of its own.
      case ControllerColumn: return f.FileText(r.controller);
      case FileColumn: return f.FileText(r.file);
      case UnitColumn: return f.unit;
      case ResultColumn:
        if (f.readOnly) return QStringLiteral("counter: never restored");
        // The range warning fills the cell only until an apply leaves a result there.
        if (r.result.isEmpty() && r.outsideWindowRange)
          return QStringLiteral("warning: outside the window's range %1").arg(f.RangeText(f.spinMin, f.spinMax));
        return r.result;
    }
  }
  // A read-only field gives no check state at all, so the view draws no box for it.
  if (role == Qt::CheckStateRole && index.column() == FieldColumn && !f.readOnly) return r.ticked ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::ToolTipRole && index.column() == FileColumn && r.outsideWindowRange)
    return QStringLiteral("Outside the window's range %1: applied only when ticked").arg(f.RangeText(f.spinMin, f.spinMax));
  return {};
}

bool CompareModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != FieldColumn) return false;
  Row& r = m_rows[std::size_t(index.row())];
  if (r.field->readOnly) return false;
  // The value arrives as a Qt::CheckState number: only 2, Qt::Checked, ticks the row.
  r.ticked = value.toInt() == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags CompareModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == FieldColumn && !m_rows[std::size_t(index.row())].field->readOnly)
    f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  static const char* const names[kColumns] = {"Profile", "Field", "Controller", "File", "Unit", "Result"};
  return QLatin1String(names[section]);
}

std::vector<int> CompareModel::TickedProfiles() const {
  std::vector<int> out;
  // A profile can have several ticked rows but is listed once: rows of profiles 2, 0, 2 give 0, 2.
  for (const Row& r : m_rows)
    if (r.ticked && std::find(out.begin(), out.end(), r.profile) == out.end()) out.push_back(r.profile);
  std::sort(out.begin(), out.end());
  return out;
}

// The images come by value: fields without a ticked row go back as they came.
backup::ProfileImages CompareModel::Applied(int profile, backup::ProfileImages images) const {
  for (const Row& r : m_rows)
    if (r.profile == profile && r.ticked) r.field->Set(images, r.file);
  return images;
}

void CompareModel::SetResults(int profile, const backup::ProfileImages& readBack) {
  for (Row& r : m_rows) {
    if (r.profile != profile || !r.ticked) continue;
    // Stored values are compared, not their texts; the controller column keeps what Compare found.
    const long long now = r.field->Get(readBack);
    r.result = now == r.file ? QStringLiteral("holds") : QStringLiteral("not held: reads %1").arg(r.field->Text(now));
  }
  emit dataChanged(index(0, ResultColumn), index(rowCount() - 1, ResultColumn));
}

void CompareModel::SetResult(int profile, const QString& text) {
  for (Row& r : m_rows)
    if (r.profile == profile && r.ticked) r.result = text;
  emit dataChanged(index(0, ResultColumn), index(rowCount() - 1, ResultColumn));
}

}  // namespace backups
