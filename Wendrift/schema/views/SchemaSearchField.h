#pragma once

#include <QLineEdit>

class QAction;

namespace Wendrift {

// The schema browser's filter field: a magnifying glass, the text, and while there is text a
// clear button ("Clear"); 30 points high on `inputBg` within a `borderInput` outline of radius 8.
// The text follows the theme's font scale. Main thread only.
class SchemaSearchField : public QLineEdit {
  Q_OBJECT
 public:
  explicit SchemaSearchField(const QString& placeholder, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();
  QAction* m_search;
  QAction* m_clear;
};

}  // namespace Wendrift
