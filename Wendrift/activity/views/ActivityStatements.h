#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>
#include <vector>

#include "activity/views/BoundedScroll.h"
#include "records/Activity.h"

namespace Wendrift {

struct Palette;

// Colours and sizes the run cards and their statements share.
namespace ActivityPaint {
QColor statusColor(Activity::Status status);
QColor subtleFill(const Palette& palette, double light, double dark);
// A point size times the theme's font scale.
double scaled(double size);
// Forgets the coloured SQL previews (they hold the palette's colours).
void clearHighlightCache();
// A text on a capsule of its own colour, faint.
void paintCapsule(QPainter& painter, const QRectF& rect, const QString& text, const QColor& colour, double fill);
}  // namespace ActivityPaint

// The statements of an expanded run, one card each (header, SQL preview, a failed statement's
// error box, the tables it touches, its copy button), as the content of the card's BoundedScroll.
// Heights are kept per statement and made again only for statements that changed; a card's
// texts, chips and colours are built only while it is in view.
class ActivityStatementList final : public BoundedScrollContent {
 public:
  struct Hooks {
    std::function<QStringList(const QString& sql)> touched;
    std::function<QDateTime()> now;
    std::function<void(int statement)> copy;
    std::function<bool(int statement)> copied;
  };
  explicit ActivityStatementList(Hooks hooks);
  ~ActivityStatementList() override;

  // False when the statements are those shown already.
  bool setStatements(const QList<QueryActivity>& statements);
  const QList<QueryActivity>& statements() const { return m_statements; }
  // Drops every kept height (the theme's fonts changed).
  void invalidate();

  double measure(double width) override;
  void paint(QPainter& painter, const QRectF& visible, double width) override;
  bool press(const QPointF& point, double width) override;

  // Where statement `index` stands and where its copy button is, in content coordinates.
  QRectF statementRect(int index) const;
  QRectF copyRect(int index, double width) const;
  // How many statement cards were built to be painted since the list was made.
  int builtCards() const { return m_built; }
  static constexpr double kCopyWidth = 78;

 private:
  struct Kept {
    double height = -1;
    double width = -1;
  };
  void layOut(double width);
  int firstAt(double y) const;

  Hooks m_hooks;
  QList<QueryActivity> m_statements;
  std::vector<Kept> m_kept;
  std::vector<double> m_tops;  // each statement's top, then the content's end
  double m_laidOutWidth = -1;
  int m_built = 0;
};

}  // namespace Wendrift
