#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "records/SchemaTable.h"
#include "schema/views/SchemaCardLayout.h"

namespace Wendrift {

class SchemaView;

// One table of the schema browser: the 46-point header (chevron, icon, name, "PARTITIONED",
// summary, and "Query" or the copy button) and, while open, the body of storage bar, column
// grid, partition key, indexes and partition tree. The body is painted and hit-tested from
// SchemaCardLayout, so its size costs no widgets. Its open state, the open partition rows and
// the filter belong to the browser. Every name is drawn as plain text. Main thread only.
class SchemaTableCard : public QWidget {
  Q_OBJECT
 public:
  SchemaTableCard(SchemaView& view, const SchemaTable& table, QWidget* parent = nullptr);

  const SchemaTable& table() const { return m_table; }
  bool isOpen() const;
  // The body as laid out at the current width (empty while closed).
  const SchemaCardLayout::Body& body() const { return m_body; }
  // The trailing control: "Query" on the full page, the copy button when embedded.
  QWidget* trailing() const { return m_trailing; }
  // The header's click: opens or closes the card through the browser.
  void toggle();
  // Lays the body out again after the browser's filter or open state changed.
  void refresh();
  // A click at `point` (card coordinates), as the mouse gives it.
  void clickAt(QPointF point);
  // The texts painted last, with whether each was cut (for the hover reveal and tests).
  struct DrawnText {
    QRectF rect;
    QString text;
    QFont font;
    bool elided = false;
  };
  const QList<DrawnText>& drawnTexts() const { return m_drawn; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  SchemaCardLayout::Body layoutAt(double width) const;
  void relayoutBody();
  void placeTrailing();
  QRectF headerButtonRect() const;
  void paintHeader(QPainter& painter);
  // Paints the items that meet `visible`, so a long card costs what is on screen.
  void paintBody(QPainter& painter, double top, const QRectF& visible);
  void paintItem(QPainter& painter, const SchemaCardLayout::Item& item, double top);
  // Draws `text` cut at the tail to `width`; records it; returns the width drawn.
  double drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& color, QPointF origin,
                  double width, double height, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
  double drawChip(QPainter& painter, const QString& text, const QFont& font, const QColor& ink, const QColor& fill,
                  QPointF origin, double height, double padX);
  void revealAt(QPoint point);

  SchemaView& m_view;
  SchemaTable m_table;
  QString m_summary;
  QWidget* m_trailing = nullptr;
  SchemaCardLayout::Body m_body;
  QList<DrawnText> m_drawn;
  QUuid m_revealID = QUuid::createUuid();
};

}  // namespace Wendrift
