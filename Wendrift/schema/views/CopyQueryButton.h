#pragma once

#include <QAbstractButton>
#include <QStringList>

#include <WendriftKit/Task.h>

#include <optional>

namespace Wendrift {

// The small outlined "Query" button of an embedded schema card: copies the table's SELECT text
// (queryText) to the clipboard as plain text and reads "Copied" with a check mark for 1.2 s on
// the kit's clock. A click while it reads "Copied" copies again without restarting the 1.2 s.
// Main thread only.
class CopyQueryButton : public QAbstractButton {
  Q_OBJECT
 public:
  CopyQueryButton(const QString& table, const QStringList& columns, QWidget* parent = nullptr);

  // The SELECT text of a table and its columns, every name quoted as one identifier.
  static QString queryText(const QString& table, const QStringList& columns);

  bool copied() const { return m_copied; }
  // Copies another table from now on (a reused card), reading "Query" again.
  void setTable(const QString& table, const QStringList& columns);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void copy();
  void setCopied(bool copied);
  QString m_table;
  QStringList m_columns;
  bool m_copied = false;
  std::optional<WendriftKit::ScopedTask> m_reset;
};

}  // namespace Wendrift
