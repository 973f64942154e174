#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QList>
#include <QPointer>
#include <QTextLayout>
#include <QUuid>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "records/SchemaTable.h"
#include "schema/views/SchemaCardLayout.h"

namespace Wendrift {

class SchemaView;

// One line of text shaped once, for a caller that both measures and draws it: its width is the
// font metrics' advance, and `draw` draws it as QPainter::drawText draws a single line left in a
// box, centred from top to bottom. Texts other than printable ASCII (and "·") are measured and
// drawn by the painter.
class SchemaShapedText {
 public:
  SchemaShapedText(const QString& text, const QFont& font, QPaintDevice* device);
  SchemaShapedText(const SchemaShapedText&) = delete;
  SchemaShapedText& operator=(const SchemaShapedText&) = delete;
  double width() const { return m_width; }
  // Whether the text was shaped here (else the painter measures and draws it).
  bool drawable() const { return m_layout.has_value(); }
  void draw(QPainter& painter, const QRectF& box) const;

 private:
  QString m_text;
  std::optional<QTextLayout> m_layout;
  double m_width = 0;
  double m_height = 0;
};

// What a card's picture was painted for: size, pixel ratio, palette, accent, font scale.
struct SchemaCardLook {
  QSize size;
  qreal ratio = 0;
  QString palette;
  QRgb highlight = 0;
  double scale = 0;
  bool operator==(const SchemaCardLook&) const = default;
};

// The closed cards' frames of one browser, kept by size and look: a page shows many closed cards
// of one size, and each would otherwise fill and outline its rounded shape and draw "Query" anew.
class SchemaCardFrames {
 public:
  struct Key {
    SchemaCardLook look;
    bool partitioned = false;
    // Where "Query" stands when the card draws it (empty otherwise) and whether it is enabled.
    QRect pill;
    bool pillEnabled = false;
    bool operator==(const Key&) const = default;
  };
  // The frame for `key`, painted by `paint` onto an opaque picture of the key's size when missing.
  const QPixmap& frame(const Key& key, const std::function<void(QPainter&)>& paint);
  // The advance of `text` in `font`, kept for the last font and text asked: every partitioned
  // card measures its badge in the same font.
  double advance(const QString& text, const QFont& font);

 private:
  std::vector<std::pair<Key, QPixmap>> m_frames;
  std::optional<std::tuple<QString, QFont, double>> m_advance;
};

// One table of the schema browser: the 46-point header (chevron, icon, name, "PARTITIONED",
// summary, and "Query" or the copy button) and, while open, the body of storage bar, column
// grid, partition key, indexes and partition tree. The body is painted and hit-tested from
// SchemaCardLayout, so its size costs no widgets; the card draws the "Query" button's focus ring.
// Its open state, the open partition rows and the filter belong to the browser. Every name is
// drawn as plain text. Main thread only.
class SchemaTableCard : public QWidget {
  Q_OBJECT
 public:
  // `position`: the table's place in the browser's snapshot.
  SchemaTableCard(SchemaView& view, const SchemaTable& table, qsizetype position, QWidget* parent = nullptr);

  const SchemaTable& table() const { return m_table; }
  // Shows another table (a widget reused for another row), as a card made for it would.
  void rebind(const SchemaTable& table, qsizetype position);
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
    // Names, types and keys carry a copy button in 18 points after the text, shown while the
    // pointer is over the line or that room.
    bool copyable = false;
    QRectF copyRect;
  };
  const QList<DrawnText>& drawnTexts() const { return m_drawn; }
  // The full text the copy button at `point` (card coordinates) copies, or none there.
  std::optional<QString> copyTextAt(QPointF point) const;
  // Whether the copy button of `text` shows its check mark (1.2 s after a click, kit clock).
  bool copiedRecently(const QString& text) const { return m_copiedText && *m_copiedText == text; }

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SchemaCardLayout::Body layoutAt(double width) const;
  void relayoutBody();
  void placeTrailing();
  QRectF headerButtonRect() const;
  void paintCard(QPainter& painter, const QRectF& visible);
  // What a closed card's cached picture was painted for.
  using PictureKey = SchemaCardLook;
  PictureKey closedPictureKey() const;
  void paintHeader(QPainter& painter);
  // Paints the items that meet `visible`, so a long card costs what is on screen.
  void paintBody(QPainter& painter, double top, const QRectF& visible);
  void paintItem(QPainter& painter, const SchemaCardLayout::Item& item, double top);
  // The body's pieces that draw more than a fill or a caption, each at its place `r` on the card.
  void paintStorage(QPainter& painter, const QRectF& r);
  void paintColumnCell(QPainter& painter, const SchemaCardLayout::Item& item, const QRectF& r);
  void paintPartitionKeyRow(QPainter& painter, const QRectF& r);
  void paintIndexRow(QPainter& painter, const SchemaCardLayout::Item& item, const QRectF& r);
  void paintPartitionsHeader(QPainter& painter, const QRectF& r);
  void paintPartitionRow(QPainter& painter, const SchemaCardLayout::Item& item, const QRectF& r);
  void paintInheritedLine(QPainter& painter, const SchemaCardLayout::Item& item, const QRectF& r);
  void paintLocalIndexLine(QPainter& painter, const SchemaCardLayout::Item& item, const QRectF& r);
  // Draws `text` cut at the tail to `width`; records it; returns the width drawn. `fullWidth`,
  // when the caller measured the text already in `font`, spares shaping it again.
  double drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& color, QPointF origin,
                  double width, double height, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter,
                  std::optional<double> fullWidth = std::nullopt, const SchemaShapedText* shaped = nullptr);
  // drawText with the copy button's room after the text, and the button while hovered.
  double drawCopyableText(QPainter& painter, const QString& text, const QFont& font, const QColor& color,
                          QPointF origin, double width, double height, std::optional<double> fullWidth = std::nullopt,
                          const SchemaShapedText* shaped = nullptr);
  void copyText(const QString& text);
  double drawChip(QPainter& painter, const QString& text, const QFont& font, const QColor& ink, const QColor& fill,
                  QPointF origin, double height, double padX, std::optional<double> textWidth = std::nullopt);
  // What a closed card looks like before its header's texts: the list's background, the card's
  // fill and outline and "Query"; the same for every closed card of a size and look.
  void paintClosedFrame(QPainter& painter);
  void revealAt(QPoint point);
  const QUuid& revealID();

  SchemaView& m_view;
  SchemaTable m_table;
  qsizetype m_position = -1;
  // Null until the header first paints.
  std::optional<QString> m_summary;
  QWidget* m_trailing = nullptr;
  SchemaCardLayout::Body m_body;
  QList<DrawnText> m_drawn;
  // Names this card to the hover reveal; made when first needed.
  QUuid m_revealID;
  std::optional<QPointF> m_pointer;
  // A closed card painted again while nothing on it moves (an expose, a repaint of the list)
  // blits this picture.
  QPixmap m_closedPicture;
  std::optional<PictureKey> m_closedPictureKey;
  // The look last painted straight to the screen, without a picture.
  std::optional<PictureKey> m_paintedStraight;
  std::optional<QString> m_copiedText;
  std::optional<WendriftKit::ScopedTask> m_copiedReset;
};

}  // namespace Wendrift
