#include "connections/ConnectionsView.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include <WendriftKit/ByteText.h>

#include "connections/ConnectionsText.h"
#include "connections/FormPieces.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "parameters/views/SpanningFlowGrid.h"
#include "schema/SchemaStore.h"
#include "ui/FlowLayout.h"
#include "ui/theme/KitFont.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/WindowDragArea.h"

namespace Wendrift {

namespace {


QColor healthColor(const std::optional<ConnectionHealth>& health) {
  if (!health) return pal().textMuted;
  if (health->isHealthy()) return pal().onlineDot;
  if (std::holds_alternative<ConnectionHealth::Down>(health->value)) return pal().error;
  return pal().textMuted;
}

// A label on a rounded tint: the kind tag and the badges of a row's name line.
QLabel* makeTag(const QString& text, const QColor& color, const QColor& fill, QWidget* parent) {
  auto* tag = new QLabel(text, parent);
  styleLabel(tag, 8.5, QFont::Bold, color);
  tag->setContentsMargins(5, 2, 5, 2);
  tag->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(fill.name(QColor::HexArgb)));
  return tag;
}

// A painted face: symbol and title (the header's and empty state's "New connection", action buttons).
class FaceButton : public QAbstractButton {
 public:
  struct Look {
    QString symbol;
    QColor text;
    QColor fill;
    QColor outline;
    double fontSize = 11.5;
    QFont::Weight weight = QFont::Medium;
    double padding = 11;
    double height = 28;
    double radius = 6;
  };
  FaceButton(const QString& text, Look look, QWidget* parent) : QAbstractButton(parent), m_look(std::move(look)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(int(m_look.height));
    setFont(systemFont(m_look.fontSize * scale(), m_look.weight));
  }
  // Busy: a small spinner stands where the symbol stood (the title stays).
  void setBusy(bool busy) {
    if (busy == (m_spinner != nullptr)) return;
    if (busy) {
      m_spinner = new SmallSpinner(this);
      const int side = int(std::ceil(symbolSide(10.5)));
      m_spinner->setGeometry(int(m_look.padding), (height() - side) / 2, side, side);
      m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
      m_spinner->show();
    } else {
      delete m_spinner;
      m_spinner = nullptr;
    }
    update();
  }
  bool busy() const { return m_spinner != nullptr; }
  QSize sizeHint() const override {
    const double symbol = m_look.symbol.isEmpty() && !m_spinner ? 0 : symbolSide(10.5) + 6;
    return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()) + symbol + 2 * m_look.padding)),
                 int(m_look.height));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_look.radius, m_look.radius);
    if (m_look.fill.isValid()) p.fillPath(shape, m_look.fill);
    if (m_look.outline.isValid()) {
      p.setPen(QPen(m_look.outline, 1));
      p.drawPath(shape);
    }
    double x = m_look.padding;
    if (m_spinner) {
      x += symbolSide(10.5) + 6;
    } else if (!m_look.symbol.isEmpty()) {
      const double side = symbolSide(10.5);
      paintSymbol(p, QRectF(x, (height() - side) / 2, side, side), m_look.symbol, side, m_look.text);
      x += side + 6;
    }
    p.setPen(m_look.text);
    p.setFont(font());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  Look m_look;
  SmallSpinner* m_spinner = nullptr;
};

FaceButton* accentButton(const QString& text, bool withPlus, double fontSize, double padding, double height,
                         QWidget* parent) {
  ThemeHolder& theme = ThemeHolder::shared();
  FaceButton::Look look;
  look.symbol = withPlus ? QStringLiteral("plus") : QString();
  look.text = theme.textOnHighlight();
  look.fill = theme.highlightColor();
  look.fontSize = fontSize;
  look.weight = QFont::DemiBold;
  look.padding = padding;
  look.height = height;
  look.radius = 8;
  return new FaceButton(text, look, parent);
}

FaceButton* actionButton(const QString& text, const QString& symbol, bool filled, QWidget* parent) {
  FaceButton::Look look;
  look.symbol = symbol;
  look.text = pal().textMid;
  if (filled) look.fill = pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05);
  look.outline = pal().borderStrong;
  return new FaceButton(text, look, parent);
}

// The row frame: a faint fill with the border outline, radius 12.
class RowFrame : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(QPoint)> onContextMenu;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.03) : QColor::fromRgbF(1, 1, 1, 0.02));
    p.setPen(QPen(pal().border, 1));
    p.drawPath(shape);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (onContextMenu) onContextMenu(event->globalPos());
  }
};

// A tinted rounded box (icon tiles, the error box, the status capsule).
class TintBox : public QWidget {
 public:
  TintBox(QColor fill, QColor stroke, double radius, QWidget* parent)
      : QWidget(parent), m_fill(std::move(fill)), m_stroke(std::move(stroke)), m_radius(radius) {}
  QString symbol;
  QColor symbolColor;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const double r = m_radius < 0 ? height() / 2.0 : m_radius;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.fillPath(shape, m_fill);
    if (m_stroke.isValid()) {
      p.setPen(QPen(m_stroke, 1));
      p.drawPath(shape);
    }
    if (!symbol.isEmpty()) paintSymbol(p, QRectF(rect()), symbol, symbolSide(14), symbolColor);
  }

 private:
  QColor m_fill;
  QColor m_stroke;
  double m_radius;
};

// `box` with the row's 12-point corners at the top, the bottom or both, the others square: the
// parts of a row fill inside the row's rounded shape.
QPainterPath rowCornersPath(const QRectF& box, bool top, bool bottom) {
  QPainterPath rounded;
  rounded.addRoundedRect(box, 12, 12);
  QPainterPath square;
  if (!top) square.addRect(QRectF(box.left(), box.top(), box.width(), box.height() / 2));
  if (!bottom) square.addRect(QRectF(box.left(), box.center().y(), box.width(), box.height() / 2));
  return rounded.united(square);
}

// The foot of an expanded card (its action bar): `headerBg` inside the row's bottom corners.
class CardFoot : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(rowCornersPath(QRectF(rect()).adjusted(0.5, 0, -0.5, -0.5), false, true), pal().headerBg);
  }
};

// The clickable row header: the whole rectangle toggles the row.
class RowHeader : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  bool expanded = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Expanded, the card goes on below: only the top corners follow the row's rounded shape.
    p.setClipPath(rowCornersPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, expanded ? 0 : -0.5), true, !expanded));
    p.fillRect(rect(), pal().headerBg);
    const double side = symbolSide(11);
    p.translate(14 + 6, height() / 2.0);
    if (expanded) p.rotate(90);
    paintSymbol(p, QRectF(-side / 2, -side / 2, side, side), QStringLiteral("chevron.right"), side, pal().textFaint2);
  }
};

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, pal().border);
  line->setPalette(p);
  return line;
}

// One line of text cut with an ellipsis when it is given less than its width (a fact, the row's
// name and address), so the card can narrow with the window instead of holding it wide.
class FactLineLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect box = contentsRect();
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
  }
};

QWidget* factCell(const QString& title, const QString& value, const QString& sub, QWidget* parent) {
  auto* cell = new QWidget(parent);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* header = new SectionHeader(title, pal().textFaint2, cell);
  column->addWidget(header);
  auto* valueLabel = new FactLineLabel(value.isEmpty() ? QStringLiteral("—") : value, cell);
  styleLabel(valueLabel, 12, QFont::DemiBold, pal().textHi);
  column->addWidget(valueLabel);
  auto* subLabel = new FactLineLabel(sub.isEmpty() ? QStringLiteral(" ") : sub, cell);
  styleLabel(subLabel, 10, QFont::Normal, pal().textMuted2);
  column->addWidget(subLabel);
  return cell;
}

// One figure of the stats strip: the number, then its label, never squeezed.
QWidget* statCell(const QString& number, const QString& label, QWidget* parent) {
  auto* cell = new QWidget(parent);
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  auto* value = new QLabel(number, cell);
  styleLabel(value, 13, QFont::DemiBold, pal().textHi);
  auto* caption = new QLabel(label, cell);
  styleLabel(caption, 11, QFont::Normal, pal().textMuted2);
  row->addWidget(value, 0, Qt::AlignVCenter);
  row->addWidget(caption, 0, Qt::AlignVCenter);
  cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return cell;
}

// The size bar: a 6-high capsule track with the table, index and toast segments from the left.
class SizeBar : public QWidget {
 public:
  SizeBar(std::int64_t table, std::int64_t index, std::int64_t toast, QWidget* parent)
      : QWidget(parent), m_bytes{table, index, toast} {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 3, 3);
    p.setClipPath(track);
    p.fillPath(track, pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.09) : QColor::fromRgbF(1, 1, 1, 0.06));
    const auto widths = ConnectionsView::sizeBarWidths(width(), m_bytes[0], m_bytes[1], m_bytes[2]);
    const QColor colours[] = {pal().storageTable, pal().storageIndex, pal().storageToast};
    double x = 0;
    for (int i = 0; i < 3; ++i) {
      p.fillRect(QRectF(x, 0, widths[std::size_t(i)], height()), colours[i]);
      x += widths[std::size_t(i)];
    }
  }

 private:
  std::array<std::int64_t, 3> m_bytes;
};

// The "DATABASE SIZE" breakdown: the header with the total and, while the width allows, the
// table / index / toast legend on the same line; the bar under them.
class SizeBreakdown : public QWidget {
 public:
  SizeBreakdown(std::int64_t table, std::int64_t index, std::int64_t toast, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(7);
    headerRow->addWidget(new SectionHeader(QStringLiteral("Database size"), pal().textFaint2, header));
    auto* total = new QLabel(WendriftKit::byteText(table + index + toast), header);
    styleLabel(total, 11.5, QFont::DemiBold, pal().textHi);
    headerRow->addWidget(total);
    header->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    line->addWidget(header);
    m_legend = new QWidget(this);
    auto* legendRow = new QHBoxLayout(m_legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(10);
    const struct {
      const char* label;
      QColor colour;
      std::int64_t bytes;
    } items[] = {{"table", pal().storageTable, table}, {"index", pal().storageIndex, index}, {"toast", pal().storageToast, toast}};
    for (const auto& item : items) {
      auto* entry = new QWidget(m_legend);
      auto* entryRow = new QHBoxLayout(entry);
      entryRow->setContentsMargins(0, 0, 0, 0);
      entryRow->setSpacing(4);
      auto* swatch = new TintBox(item.colour, QColor(), 1.5, entry);
      swatch->setFixedSize(7, 7);
      entryRow->addWidget(swatch, 0, Qt::AlignVCenter);
      auto* text = new QLabel(QString::fromLatin1(item.label) + QLatin1Char(' ') + WendriftKit::byteText(item.bytes), entry);
      styleLabel(text, 10, QFont::Normal, pal().textMuted2);
      entryRow->addWidget(text, 0, Qt::AlignVCenter);
      legendRow->addWidget(entry);
    }
    // The legend asks for no width of its own: it shows only where it fits (resizeEvent).
    m_legend->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->addWidget(m_legend, 1, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(line);
    column->addWidget(new SizeBar(table, index, toast, this));
    m_header = header;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(header->sizeHint().width());
  }
  bool showsLegend() const { return !m_legend->isHidden(); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The full line when it fits, else the header alone; the bar stays.
    const int full = m_header->sizeHint().width() + 10 + m_legend->sizeHint().width();
    m_legend->setHidden(width() < full);
  }

 private:
  QWidget* m_header = nullptr;
  QWidget* m_legend = nullptr;
};

}  // namespace

ConnectionsView::StatsSums ConnectionsView::statsSums(const QList<SchemaTable>& tables) {
  StatsSums sums;
  for (const SchemaTable& table : tables) {
    sums.rows += table.rowCount;
    sums.tableBytes += table.size.table;
    sums.indexBytes += table.size.index;
    sums.toastBytes += table.size.toast;
  }
  return sums;
}

QString ConnectionsView::estimatedRowsText(std::int64_t rows) {
  return rows < 1 ? QStringLiteral("—") : ConnectionsText::formatCompactCount(rows);
}

std::array<double, 3> ConnectionsView::sizeBarWidths(double width, std::int64_t tableBytes, std::int64_t indexBytes,
                                                     std::int64_t toastBytes) {
  const double total = double(std::max<std::int64_t>(tableBytes + indexBytes + toastBytes, 1));
  return {width * double(tableBytes) / total, width * double(indexBytes) / total, width * double(toastBytes) / total};
}

QWidget* ConnectionsView::statsStrip(const QList<SchemaTable>& tables, const StatsSums& sums, QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("statsStrip"));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(14);
  row->addWidget(statCell(QString::number(tables.size()), QStringLiteral("Tables"), strip), 0, Qt::AlignVCenter);
  row->addWidget(statCell(QString::number(ConnectionsText::indexCount(tables)), QStringLiteral("Indexes"), strip), 0,
                 Qt::AlignVCenter);
  row->addWidget(statCell(estimatedRowsText(sums.rows), QStringLiteral("Rows (est.)"), strip), 0, Qt::AlignVCenter);
  if (sums.tableBytes + sums.indexBytes + sums.toastBytes > 0) {
    auto* rule = new TintBox(pal().border, QColor(), 0, strip);
    rule->setFixedSize(1, 28);
    row->addWidget(rule, 0, Qt::AlignVCenter);
    row->addWidget(new SizeBreakdown(sums.tableBytes, sums.indexBytes, sums.toastBytes, strip), 1, Qt::AlignVCenter);
  } else {
    row->addStretch(1);
  }
  return strip;
}

QWidget* ConnectionsView::extensionsList(const QList<DatabaseInfo::Extension>& extensions, QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName(QStringLiteral("extensionsList"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(9);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* icon = new QLabel(list);
  icon->setPixmap(symbolPixmap(QStringLiteral("puzzlepiece.extension"), symbolSide(10), pal().textMuted2,
                               list->devicePixelRatioF()));
  header->addWidget(icon, 0, Qt::AlignVCenter);
  auto* title = new QLabel(QStringLiteral("Extensions"), list);
  styleLabel(title, 11, QFont::DemiBold, pal().textMid);
  header->addWidget(title, 0, Qt::AlignVCenter);
  auto* count = new QLabel(QStringLiteral("%1 installed").arg(extensions.size()), list);
  styleLabel(count, 10.5, QFont::Normal, pal().textFaint);
  header->addWidget(count, 0, Qt::AlignVCenter);
  header->addStretch(1);
  column->addLayout(header);
  auto* chips = new QWidget(list);
  auto* flow = new FlowLayout(16, 8, chips);
  flow->setContentsMargins(0, 0, 0, 0);
  ThemeHolder& theme = ThemeHolder::shared();
  for (const DatabaseInfo::Extension& extension : extensions) {
    auto* chip = new QWidget(chips);
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(5);
    auto* name = new QLabel(extension.name, chip);
    styleLabel(name, 10.5, QFont::Medium, pal().textMid);
    name->setFont(theme.monoFont(10.5, QFont::Medium));
    chipRow->addWidget(name, 0, Qt::AlignVCenter);
    if (!extension.version.isEmpty()) {
      auto* version = new QLabel(extension.version, chip);
      styleLabel(version, 9.5, QFont::Normal, pal().textFaint);
      version->setFont(theme.monoFont(9.5));
      chipRow->addWidget(version, 0, Qt::AlignVCenter);
    }
    flow->addWidget(chip);
  }
  column->addWidget(chips);
  return list;
}

namespace {
// The status capsule at a row header's end: a dot and the state, tinted by the health.
QWidget* statusPill(const std::optional<ConnectionHealth>& health, QWidget* parent) {
  const bool down = health && std::holds_alternative<ConnectionHealth::Down>(health->value);
  const QColor labelColor = !health ? pal().textMuted
                            : health->isHealthy() ? pal().successText
                            : down ? pal().error
                                   : pal().textMuted;
  const QColor dotColor = !health ? pal().textFaint : health->isHealthy() ? pal().onlineDot : down ? pal().error : pal().textFaint;
  auto* pill = new TintBox(withAlpha(labelColor, 0.13), QColor(), -1, parent);
  pill->setToolTip(ConnectionsText::healthText(health));
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(8, 3, 8, 3);
  pillRow->setSpacing(5);
  auto* pillDot = new TintBox(dotColor, QColor(), -1, pill);
  pillDot->setFixedSize(6, 6);
  pillRow->addWidget(pillDot);
  auto* pillLabel = new QLabel(ConnectionsText::statusLabel(health), pill);
  styleLabel(pillLabel, 9.5, QFont::Bold, labelColor);
  pillRow->addWidget(pillLabel);
  return pill;
}
}  // namespace

QLabel* pageHeaderLabel(const QString& title, QWidget* parent) {
  auto* label = new QLabel(title, parent);
  const auto restyle = [label] { styleLabel(label, 15, QFont::DemiBold, pal().textHi); };
  restyle();
  onThemeChange(label, restyle);
  return label;
}

ConnectionsView::ConnectionsView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new WindowDragArea(this);
  header->setFixedHeight(48);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 0, 16, 0);
  headerRow->setSpacing(9);
  auto* icon = new QLabel(header);
  const auto paintIcon = [icon] {
    const double side = symbolSide(13);
    icon->setPixmap(symbolPixmap(QStringLiteral("cylinder.split.1x2"), side, ThemeHolder::shared().highlightColor(),
                                 icon->devicePixelRatioF()));
  };
  paintIcon();
  onThemeChange(icon, paintIcon);
  headerRow->addWidget(icon);
  headerRow->addWidget(pageHeaderLabel(QStringLiteral("Connections"), header));
  headerRow->addStretch(1);
  auto* newButton = accentButton(QStringLiteral("New connection"), true, 12, 12, 30, header);
  connect(newButton, &QAbstractButton::clicked, this, [this] { presentEditor(std::nullopt); });
  headerRow->addWidget(newButton);
  column->addWidget(header);
  column->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_body = new QWidget(scroll);
  m_bodyLayout = new QVBoxLayout(m_body);
  m_bodyLayout->setContentsMargins(16, 16, 16, 16);
  m_bodyLayout->setSpacing(10);
  scroll->setWidget(m_body);
  scroll->viewport()->setAutoFillBackground(false);
  m_body->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  const auto queue = [this] { queueRebuild(); };
  model.connectionsService().connections.subscribe(this, queue);
  model.connectionsService().healthByConnection.subscribe(this, queue);
  model.connectionsService().lastTriedByConnection.subscribe(this, queue);
  model.connectionsService().lastConnectedByConnection.subscribe(this, queue);
  model.connectionsService().appDefaultConnectionID.subscribe(this, queue);
  model.schemaStore().schemaRefreshTimes.subscribe(this, queue);
  model.schemaStore().schemaLoading.subscribe(this, queue);
  model.schemaStore().databaseInfoByConnection.subscribe(this, queue);
  model.schemaStore().subscribeSchemaByConnection(this, queue);
  onThemeChange(this, queue);
  // Relative times advance.
  auto* minute = new QTimer(this);
  minute->setInterval(60 * 1000);
  connect(minute, &QTimer::timeout, this, [this] { queueRebuild(); });
  minute->start();
  rebuild();
}

void ConnectionsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The cards' figures come from the cached schemas: ask for the ones not cached yet.
  for (const Connection& c : m_model.connectionsService().connections.get()) m_model.schemaStore().loadSchema(c, false);
  const auto& health = m_model.connectionsService().healthByConnection.get();
  for (const Connection& c : m_model.connectionsService().connections.get()) {
    const auto found = health.constFind(c.id);
    if (found != health.cend() && std::holds_alternative<ConnectionHealth::Down>(found->value))
      m_model.service<NotificationsStore>().dismissConnectionDown(c.id);
  }
}

void ConnectionsView::queueRebuild() {
  if (m_queued) return;
  m_queued = true;
  QTimer::singleShot(0, this, [this] {
    m_queued = false;
    rebuild();
  });
}

void ConnectionsView::toggleExpanded(const QString& connectionID) {
  if (!m_expanded.remove(connectionID)) m_expanded.insert(connectionID);
  rebuild();
}

void ConnectionsView::presentEditor(const std::optional<Connection>& connection) {
  m_model.connectionsService().connectionSheet.set(
      ConnectionSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), connection});
}

QStringList ConnectionsView::onlineIDs() const {
  QStringList ids;
  for (const Connection& c : m_model.connectionsService().connections.get()) {
    const auto health = m_model.connectionsService().healthByConnection->constFind(c.id);
    const bool down = health != m_model.connectionsService().healthByConnection->constEnd() &&
                      std::holds_alternative<ConnectionHealth::Down>(health->value);
    if (!down) ids << c.id;
  }
  return ids;
}

QWidget* ConnectionsView::rowWidget(const QString& connectionID) const { return m_rows.value(connectionID); }

void ConnectionsView::rebuild() {
  while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  m_rows.clear();
  const QList<Connection>& connections = m_model.connectionsService().connections.get();
  if (connections.isEmpty()) {
    auto* empty = new QWidget(m_body);
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignCenter);
    auto* glyph = new QLabel(QStringLiteral("⛁"), empty);
    styleLabel(glyph, 30, QFont::Normal, pal().textFaint);
    glyph->setAlignment(Qt::AlignCenter);
    column->addWidget(glyph);
    auto* title = new QLabel(QStringLiteral("No connections"), empty);
    styleLabel(title, 15, QFont::DemiBold, pal().textMid);
    title->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("Add a database connection to run queries and browse schemas."), empty);
    styleLabel(text, 12.5, QFont::Normal, pal().textMuted2);
    text->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(text);
    column->addLayout(texts);
    auto* button = accentButton(QStringLiteral("New connection"), false, 12.5, 14, 32, empty);
    connect(button, &QAbstractButton::clicked, this, [this] { presentEditor(std::nullopt); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    m_bodyLayout->addStretch(1);
    m_bodyLayout->addWidget(empty);
    m_bodyLayout->addStretch(1);
    return;
  }
  const QStringList online = onlineIDs();
  const auto sectionTitle = [this](const QString& title, const QColor& dot, int top) {
    auto* row = new QWidget(m_body);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, top, 0, 0);
    layout->setSpacing(6);
    auto* dotBox = new TintBox(dot, QColor(), -1, row);
    dotBox->setFixedSize(6, 6);
    layout->addWidget(dotBox);
    layout->addWidget(new SectionHeader(title, pal().textFaint2, row));
    layout->addStretch(1);
    m_bodyLayout->addWidget(row);
  };
  if (!online.isEmpty()) {
    sectionTitle(QStringLiteral("Online"), pal().onlineDot, 0);
    for (const Connection& c : connections) {
      if (online.contains(c.id)) m_bodyLayout->addWidget(makeRow(c));
    }
  }
  if (online.size() < connections.size()) {
    sectionTitle(QStringLiteral("Offline · connection error"), pal().error, online.isEmpty() ? 0 : 14);
    for (const Connection& c : connections) {
      if (!online.contains(c.id)) m_bodyLayout->addWidget(makeRow(c));
    }
  }
  m_bodyLayout->addStretch(1);
}

// A row: its header, then while it is expanded the facts and actions of a connection that
// answers or the failure of one that does not, and its menu on a right click.
QWidget* ConnectionsView::makeRow(const Connection& connection) {
  const QString id = connection.id;
  const auto entry = m_model.connectionsService().healthByConnection->constFind(id);
  const std::optional<ConnectionHealth> health =
      entry == m_model.connectionsService().healthByConnection->constEnd()
          ? std::nullopt
          : std::optional<ConnectionHealth>(*entry);
  const bool down = health && std::holds_alternative<ConnectionHealth::Down>(health->value);
  const bool checking = health && std::holds_alternative<ConnectionHealth::Checking>(health->value);
  const bool isExpanded = m_expanded.contains(id);
  const std::optional<Connection> appDefault = m_model.appDefaultConnection();
  const bool isDefault = appDefault && appDefault->id == id;

  auto* frame = new RowFrame(m_body);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(rowHeader(connection, health, isExpanded, isDefault, frame));

  const std::function<void()> check = [this, connection] {
    auto task = m_model.connectionsService().checkConnectionHealth(connection);
    (void)task;
  };
  const std::function<void()> edit = [this, connection] { presentEditor(connection); };

  if (isExpanded) {
    column->addWidget(divider(frame));
    if (!down) {
      addReachableDetails(*column, connection, checking, check, edit, frame);
    } else {
      column->addWidget(rowFailure(connection, std::get<ConnectionHealth::Down>(health->value).message, frame));
      column->addWidget(divider(frame));
      column->addWidget(rowOfflineActions(checking, check, edit, frame));
    }
  }
  frame->onContextMenu = [this, connection, isDefault, check, edit](QPoint at) {
    showRowMenu(connection, isDefault, check, edit, at);
  };
  m_rows.insert(id, frame);
  return frame;
}

QWidget* ConnectionsView::rowHeader(const Connection& connection, const std::optional<ConnectionHealth>& health,
                                   bool isExpanded, bool isDefault, QWidget* parent) {
  const QString id = connection.id;
  ThemeHolder& theme = ThemeHolder::shared();
  auto* header = new RowHeader(parent);
  header->expanded = isExpanded;
  header->setCursor(Qt::PointingHandCursor);
  header->setAccessibleName(connection.name);
  connect(header, &QAbstractButton::clicked, this, [this, id] { toggleExpanded(id); });
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(14 + 12 + 11, 12, 14, 12);
  headerRow->setSpacing(11);
  const QColor tint = healthColor(health);
  auto* tile = new TintBox(withAlpha(tint, 0.12), withAlpha(tint, 0.22), 9, header);
  tile->symbol = QStringLiteral("cylinder.split.1x2");
  tile->symbolColor = tint;
  tile->setFixedSize(34, 34);
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  headerRow->addWidget(tile);
  auto* names = new QVBoxLayout;
  names->setSpacing(3);
  auto* nameLine = new QHBoxLayout;
  nameLine->setSpacing(7);
  auto* name = new FactLineLabel(connection.name, header);
  styleLabel(name, 13.5, QFont::DemiBold, pal().textHi);
  nameLine->addWidget(name);
  nameLine->addWidget(makeTag(QStringLiteral("PG"), pal().textMuted2,
                              pal().isLight ? QColor::fromRgbF(0, 0, 0, 0.09) : QColor::fromRgbF(1, 1, 1, 0.06), header));
  if (isDefault) {
    nameLine->addWidget(makeTag(QStringLiteral("DEFAULT"), theme.highlightColor(&Palette::accentText),
                                withAlpha(theme.highlightColor(), 0.12), header));
  }
  if (m_model.connectionsService().isPasswordMissing(connection)) {
    nameLine->addWidget(makeTag(QStringLiteral("PASSWORD NEEDED"), pal().amber, withAlpha(pal().amber, 0.14), header));
  }
  if (m_model.connectionsService().isRootCAMissing(connection)) {
    nameLine->addWidget(makeTag(QStringLiteral("ROOT CA NEEDED"), pal().amber, withAlpha(pal().amber, 0.14), header));
  }
  nameLine->addStretch(1);
  names->addLayout(nameLine);
  auto* address = new FactLineLabel(connection.host + QLatin1Char(':') + connection.port + QStringLiteral(" · ") +
                                 connection.database,
                             header);
  address->setFont(theme.monoFont(10.5));
  styleLabel(address, 10.5, QFont::Normal, pal().textMuted2);
  address->setFont(theme.monoFont(10.5));
  names->addWidget(address);
  headerRow->addLayout(names, 1);
  headerRow->addWidget(statusPill(health, header), 0, Qt::AlignVCenter);
  return header;
}

void ConnectionsView::addReachableDetails(QVBoxLayout& column, const Connection& connection, bool checking,
                                          const std::function<void()>& check, const std::function<void()>& edit,
                                          QWidget* frame) {
  const QString id = connection.id;
  const std::optional<DatabaseInfo> info = m_model.schemaStore().databaseInfo(id);
  column.addWidget(rowFacts(connection, info, frame));
  const auto& cached = m_model.schemaStore().schemaByConnection().get();
  if (const auto tables = cached.constFind(id); tables != cached.cend() && !tables->isEmpty()) {
    column.addWidget(divider(frame));
    column.addWidget(statsStrip(*tables, statsSums(*tables), frame));
  }
  if (info && !info->extensions.isEmpty()) {
    column.addWidget(divider(frame));
    column.addWidget(extensionsList(info->extensions, frame));
  }
  column.addWidget(divider(frame));
  column.addWidget(rowActions(connection, checking, check, edit, frame));
}

QWidget* ConnectionsView::rowFacts(const Connection& connection, const std::optional<DatabaseInfo>& info,
                                  QWidget* parent) {
  const QString id = connection.id;
  const QDateTime now = ConnectionsText::wallDate(m_model.clock());
  auto* facts = new QWidget(parent);
  facts->setObjectName(QStringLiteral("factsGrid"));
  // As many columns of at least 128 as fit, 12 apart both ways; each fact takes one.
  auto* grid = new SpanningFlowGrid(128, 12, facts);
  grid->setContentsMargins(14, 12, 14, 12);
  const QString host = connection.host.toLower();
  const bool local = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
  QWidget* version = factCell(QStringLiteral("Version"),
                              info ? info->kind + QLatin1Char(' ') + ConnectionsText::shortVersion(info->version) : QString(),
                              local ? QStringLiteral("Local") : QStringLiteral("Remote"), facts);
  version->setToolTip(info ? info->version : QString());
  grid->addWidget(version, 1);
  const QString role = info && info->role ? *info->role : connection.user;
  grid->addWidget(factCell(QStringLiteral("Role"), role, ConnectionsText::roleText(info).value_or(QString()), facts), 1);
  const auto connected = m_model.connectionsService().lastConnectedByConnection->constFind(id);
  const bool hasConnected =
      connected != m_model.connectionsService().lastConnectedByConnection->constEnd();
  grid->addWidget(factCell(QStringLiteral("Last connected"),
                           hasConnected ? ConnectionsText::relativeTime(*connected, now) : QString(),
                           hasConnected ? ConnectionsText::absoluteTime(*connected, now) : QString(), facts),
                   1);
  const auto synced = m_model.schemaStore().schemaRefreshTimes->constFind(id);
  const bool hasSynced = synced != m_model.schemaStore().schemaRefreshTimes->constEnd();
  grid->addWidget(factCell(QStringLiteral("Schema synced"),
                           hasSynced ? ConnectionsText::relativeTime(*synced, now) : QString(),
                           hasSynced ? ConnectionsText::absoluteTime(*synced, now) : QString(), facts),
                   1);
  return facts;
}

QWidget* ConnectionsView::rowActions(const Connection& connection, bool checking, const std::function<void()>& check,
                                    const std::function<void()>& edit, QWidget* parent) {
  const QString id = connection.id;
  auto* bar = new CardFoot(parent);
  bar->setObjectName(QStringLiteral("actionBar"));
  // One row with "Edit connection" at its end while the five fit, else rows that wrap.
  auto* barRow = new FlowLayout(8, 8, bar);
  barRow->setLastItemTrailingInOneRow(true);
  barRow->setContentsMargins(14, 12, 14, 12);
  auto* test = actionButton(QStringLiteral("Test connection"), QStringLiteral("arrow.clockwise"), true, bar);
  test->setEnabled(!checking);
  test->setBusy(checking);
  connect(test, &QAbstractButton::clicked, this, check);
  barRow->addWidget(test);
  // A sync reloads the schema even when it is cached; the page only shows it busy.
  const bool syncing = m_model.schemaStore().schemaLoading->contains(id);
  auto* sync = actionButton(QStringLiteral("Sync schema"), QStringLiteral("arrow.triangle.2.circlepath"), true, bar);
  sync->setEnabled(!syncing);
  sync->setBusy(syncing);
  connect(sync, &QAbstractButton::clicked, this, [this, connection] {
    m_model.schemaStore().loadSchema(connection, true);
  });
  barRow->addWidget(sync);
  auto* schema = actionButton(QStringLiteral("Open in Schema"), QStringLiteral("list.bullet.rectangle"), true, bar);
  connect(schema, &QAbstractButton::clicked, this, [this, id] {
    m_model.openTab(TabKind::schema, QStringLiteral("Schema"));
    m_model.selectConnectionForActiveTab(id);
  });
  barRow->addWidget(schema);
  auto* queries = actionButton(QStringLiteral("View queries"), QStringLiteral("chart.xyaxis.line"), true, bar);
  // Runs name their connection, so the activity page filters by the name.
  connect(queries, &QAbstractButton::clicked, this, [this, name = connection.name] {
    m_model.pendingActivityConnection.set(name);
    m_model.openTab(TabKind::activity, QStringLiteral("Queries"));
  });
  barRow->addWidget(queries);
  auto* editButton = actionButton(QStringLiteral("Edit connection"), QString(), false, bar);
  connect(editButton, &QAbstractButton::clicked, this, edit);
  barRow->addWidget(editButton);
  return bar;
}

QWidget* ConnectionsView::rowFailure(const Connection& connection, const QString& message, QWidget* parent) {
  const QString id = connection.id;
  ThemeHolder& theme = ThemeHolder::shared();
  auto* boxHolder = new QWidget(parent);
  auto* holderLayout = new QVBoxLayout(boxHolder);
  holderLayout->setContentsMargins(14, 12, 14, 12);
  auto* box = new TintBox(withAlpha(pal().error, 0.07), withAlpha(pal().error, 0.22), 9, boxHolder);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(10, 10, 10, 10);
  boxRow->setSpacing(9);
  boxRow->setAlignment(Qt::AlignTop);
  auto* warn = new QLabel(box);
  warn->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), symbolSide(11), pal().error,
                               devicePixelRatioF()));
  warn->setContentsMargins(0, 1, 0, 0);
  boxRow->addWidget(warn, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* failed = new QLabel(QStringLiteral("Connection failed"), box);
  styleLabel(failed, 11.5, QFont::Bold, pal().error);
  texts->addWidget(failed);
  auto* detail = new QLabel(message.isEmpty() ? QStringLiteral("Connection failed.") : message, box);
  detail->setWordWrap(true);
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  styleLabel(detail, 11, QFont::Normal, withAlpha(pal().error, 0.85));
  detail->setFont(theme.monoFont(11));
  texts->addWidget(detail);
  const auto tried = m_model.connectionsService().lastTriedByConnection->constFind(id);
  if (tried != m_model.connectionsService().lastTriedByConnection->constEnd()) {
    auto* when = new QLabel(QStringLiteral("Last tried ") + ConnectionsText::relativeTime(*tried, ConnectionsText::wallDate(m_model.clock())), box);
    styleLabel(when, 10, QFont::Normal, withAlpha(pal().error, 0.6));
    texts->addWidget(when);
  }
  boxRow->addLayout(texts, 1);
  holderLayout->addWidget(box);
  return boxHolder;
}

QWidget* ConnectionsView::rowOfflineActions(bool checking, const std::function<void()>& check,
                                           const std::function<void()>& edit, QWidget* parent) {
  auto* bar = new CardFoot(parent);
  bar->setObjectName(QStringLiteral("offlineActionBar"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(14, 12, 14, 12);
  barRow->setSpacing(8);
  FaceButton::Look retryLook;
  retryLook.symbol = QStringLiteral("arrow.clockwise");
  retryLook.text = relativeLuminance(pal().error) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white);
  retryLook.fill = pal().error;
  retryLook.weight = QFont::DemiBold;
  retryLook.padding = 12;
  auto* retry = new FaceButton(QStringLiteral("Retry connection"), retryLook, bar);
  retry->setEnabled(!checking);
  retry->setBusy(checking);
  connect(retry, &QAbstractButton::clicked, this, check);
  barRow->addWidget(retry);
  barRow->addStretch(1);
  auto* editButton = actionButton(QStringLiteral("Edit connection"), QString(), false, bar);
  connect(editButton, &QAbstractButton::clicked, this, edit);
  barRow->addWidget(editButton);
  return bar;
}

void ConnectionsView::showRowMenu(const Connection& connection, bool isDefault, const std::function<void()>& check,
                                  const std::function<void()>& edit, QPoint at) {
  QMenu menu;
  const auto icon = [this](const char* symbol, const QColor& ink) {
    return QIcon(symbolPixmap(QString::fromLatin1(symbol), 13, ink, devicePixelRatioF()));
  };
  menu.addAction(icon("arrow.clockwise", pal().textMid), QStringLiteral("Check health"), this, check);
  QAction* makeDefault = menu.addAction(
      icon("star", pal().textMid), QStringLiteral("Make app default"), this,
      [this, id = connection.id] { m_model.connectionsService().setAppDefaultConnection(id); });
  makeDefault->setEnabled(!isDefault);
  menu.addAction(icon("pencil", pal().textMid), QStringLiteral("Edit connection"), this, edit);
  menu.addSeparator();
  menu.addAction(icon("trash", pal().error), QStringLiteral("Delete connection"), this,
                 [this, id = connection.id] { m_model.trashConnection(id); });
  menu.exec(at);
}

}  // namespace Wendrift
