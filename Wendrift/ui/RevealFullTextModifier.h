#pragma once
#include <QFont>
#include <QObject>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

namespace Wendrift {

// Reveals `fullText` of a single-line widget in the reveal bubble once the pointer has rested on
// the widget for `revealDelay` seconds, when the text does not fit the widget's width. A child
// of the widget. Main thread only.
class RevealFullTextModifier : public QObject {
  Q_OBJECT
 public:
  RevealFullTextModifier(QWidget* line, const QString& fullText, const QFont& measureFont, double revealDelay);
  ~RevealFullTextModifier() override;

  void setFullText(const QString& text) { m_fullText = text; }
  // The width the line has for its text (the widget's, or less when it keeps room for a button).
  void setDisplayWidthSource(std::function<double()> source) { m_displayWidth = std::move(source); }
  bool possible() const;
  const QUuid& id() const { return m_id; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hover(bool inside);
  bool overText(QPointF position) const;
  void setInside(bool inside);
  QWidget* m_line;
  QString m_fullText;
  QFont m_font;
  double m_delay;
  QUuid m_id = QUuid::createUuid();
  std::function<double()> m_displayWidth;
  std::optional<WendriftKit::ScopedTask> m_showWork;
  bool m_inside = false;
};

// Whether a line whose text needs `idealWidth` but has `displayWidth` is cut: both rounded to
// whole points, the ideal more than 1 point wider.
bool revealPossible(double idealWidth, double displayWidth);

}  // namespace Wendrift
