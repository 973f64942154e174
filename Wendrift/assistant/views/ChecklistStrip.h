#pragma once
#include <QColor>
#include <QList>
#include <QWidget>

#include <WendriftAI/AgentChecklist.h>

class QVBoxLayout;

namespace Wendrift {

// The assistant's plan for the active chat, above the composer: "Plan" with the finished count,
// and while expanded every item with a check or an empty circle. Read-only but for the fold,
// which survives new and finished items. Main thread only.
class ChecklistStrip : public QWidget {
  Q_OBJECT
 public:
  explicit ChecklistStrip(QWidget* parent = nullptr);

  void setItems(const QList<WendriftAI::ChecklistItem>& items);
  void setExpanded(bool expanded);
  bool isExpanded() const { return m_expanded; }
  // "2/5": done items over all.
  static QString progressText(const QList<WendriftAI::ChecklistItem>& items);
  QWidget* header() const { return m_header; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildRows();
  void restyle();

  QList<WendriftAI::ChecklistItem> m_items;
  bool m_expanded = true;
  QWidget* m_header = nullptr;
  QWidget* m_rows = nullptr;
  QVBoxLayout* m_rowsLayout = nullptr;
};

}  // namespace Wendrift
