#include "documents/versions/views/DiffCellCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "documents/versions/views/DiffRowText.h"
#include "documents/versions/views/DiffTables.h"
#include "documents/views/MarkdownCellView.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

QColor badgeColor(DiffCellCardLook::State state) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  switch (state) {
    case DiffCellCardLook::State::added: return palette.onlineDot;
    case DiffCellCardLook::State::deleted: return palette.error;
    case DiffCellCardLook::State::modified: return palette.amber;
    case DiffCellCardLook::State::unchanged: break;
  }
  return palette.border;
}

QColor bodyFill(DiffCellCardLook::State state) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  if (state == DiffCellCardLook::State::added) return withOpacity(palette.diffRowAdded, 0.55);
  if (state == DiffCellCardLook::State::deleted) return withOpacity(palette.diffRowRemoved, 0.55);
  return Qt::transparent;
}

// The header: title, badge, then the review's control at the right end.
class CardHeader : public QWidget {
 public:
  CardHeader(const DiffCellCardLook& look, DiffCellCardLook::State state, QWidget* parent)
      : QWidget(parent), m_look(look), m_state(state) {
    setFixedHeight(30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemeHolder& theme = ThemeHolder::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme.palette->headerBg);
    const QFont title = theme.monoFont(9.5, QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(theme.palette->textMuted2);
    const double titleWidth = QFontMetricsF(title).horizontalAdvance(m_look.title);
    painter.drawText(QRectF(10, 0, titleWidth + 1, height()), Qt::AlignVCenter, m_look.title);
    if (m_look.badge.isEmpty()) return;
    const QFont badge = theme.monoFont(8.5, QFont::Bold);
    const QFontMetricsF metrics(badge);
    const QColor color = badgeColor(m_state);
    const QRectF capsule(10 + titleWidth + 6, (height() - metrics.height() - 2) / 2, metrics.horizontalAdvance(m_look.badge) + 10,
                         metrics.height() + 2);
    painter.fillPath(roundedPath(capsule, capsule.height() / 2), withOpacity(color, 0.12));
    painter.setFont(badge);
    painter.setPen(color);
    painter.drawText(capsule, Qt::AlignCenter, m_look.badge);
  }

 private:
  DiffCellCardLook m_look;
  DiffCellCardLook::State m_state;
};

// The body of a chart or Markdown cell shown whole: the chart's symbol and summary line, or the
// rendered Markdown, read-only.
class LineBody : public QWidget {
 public:
  LineBody(const DiffCellCardLook& look, DiffCellCardLook::State state, QWidget* parent)
      : QWidget(parent), m_look(look), m_state(state) {
    auto* layout = new QHBoxLayout(this);
    if (look.body == DiffCellCardLook::Body::markdown) {
      layout->setContentsMargins(0, 2, 0, 2);
      auto* markdown = new MarkdownCellView(look.text, ThemeHolder::shared().highlightColor(&Palette::accent), {}, this);
      layout->addWidget(markdown, 1);
      onThemeChange(markdown, [markdown] { markdown->setAccent(ThemeHolder::shared().highlightColor(&Palette::accent)); });
      return;
    }
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addSpacing(int(symbolSide(11)));
    m_label = new QLabel(look.text, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label, 1);
    restyle();
    onThemeChange(this, [this] { restyle(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), bodyFill(m_state));
    if (m_look.body == DiffCellCardLook::Body::chartLine) {
      const double side = symbolSide(11);
      paintSymbol(painter, QRectF(10, (height() - side) / 2, side, side), QStringLiteral("chart.bar"), side,
                  ThemeHolder::shared().palette->textMuted);
    }
  }

 private:
  void restyle() {
    const ThemeHolder& theme = ThemeHolder::shared();
    m_label->setFont(systemFont(12 * theme.fontScale.get()));
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, theme.palette->textMuted);
    m_label->setPalette(p);
  }
  DiffCellCardLook m_look;
  DiffCellCardLook::State m_state;
  QLabel* m_label = nullptr;
};

}  // namespace

DiffCellCardLook diffCellCardLook(const VersionCell& cell, DiffCellCardLook::State state,
                                  const std::optional<QList<DiffRow>>& rows) {
  using State = DiffCellCardLook::State;
  DiffCellCardLook look;
  const QString word = cell.kind == u"markdown" ? QStringLiteral("TEXT")
                       : cell.kind == u"chart"  ? QStringLiteral("CHART")
                                                : QStringLiteral("CELL");
  // A cell the assistant proposes has no number in the notebook yet: its badge says it is new.
  look.title = cell.ordinal > 0 ? word + QStringLiteral(" [") + QString::number(cell.ordinal) + u']' : word;
  look.badge = state == State::added      ? QStringLiteral("ADDED")
               : state == State::deleted  ? QStringLiteral("DELETED")
               : state == State::modified ? QStringLiteral("MODIFIED")
                                          : QString();
  if (cell.kind == u"markdown" || cell.kind == u"chart") {
    if (state == State::modified && rows) {
      look.body = DiffCellCardLook::Body::table;
      look.rows = *rows;
    } else if (cell.kind == u"markdown") {
      look.body = DiffCellCardLook::Body::markdown;
      look.text = cell.source;
    } else {
      look.body = DiffCellCardLook::Body::chartLine;
      look.text = chartSummaryLine(cell.source);
    }
    return look;
  }
  look.isSQL = true;
  look.rows = rows ? *rows
              : state == State::added   ? addedRows(cell.source)
              : state == State::deleted ? removedRows(cell.source)
                                        : contextRows(cell.source);
  return look;
}

DiffCellCard::DiffCellCard(const VersionCell& cell, State state, std::optional<QList<DiffRow>> rows, bool split,
                           std::optional<CardDecision> decision, QWidget* parent)
    : QWidget(parent), m_look(diffCellCardLook(cell, state, rows)), m_state(state) {
  // As tall as its content: a column never stretches a card.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  m_header = new CardHeader(m_look, state, this);
  if (decision) {
    // The review's keep and discard control stands at the header's right end.
    auto* bar = new QHBoxLayout(m_header);
    bar->setContentsMargins(10, 0, 10, 0);
    bar->addStretch(1);
    bar->addWidget(new KeepDiscardBar(decision->decision, decision->onKeep, decision->onDiscard, m_header), 0,
                   Qt::AlignVCenter);
  }
  layout->addWidget(m_header);
  auto* rule = new QWidget(this);
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  layout->addWidget(rule);
  const auto paintRule = [rule] {
    QPalette p = rule->palette();
    p.setColor(QPalette::Window, ThemeHolder::shared().palette->border);
    rule->setPalette(p);
  };
  paintRule();
  onThemeChange(rule, paintRule);
  if (m_look.body == DiffCellCardLook::Body::table) {
    if (split) {
      layout->addWidget(new SplitDiffTable(splitDiffRows(m_look.rows), m_look.isSQL, true, this));
    } else {
      layout->addWidget(new UnifiedDiffTable(m_look.rows, m_look.isSQL, true, this));
    }
  } else {
    layout->addWidget(new LineBody(m_look, state, this));
  }
  onThemeChange(this, [this] { update(); });
}

QColor DiffCellCard::outline() const {
  const Palette& palette = ThemeHolder::shared().palette.get();
  switch (m_state) {
    case State::added: return withOpacity(palette.onlineDot, 0.55);
    case State::deleted: return withOpacity(palette.error, 0.55);
    case State::modified: return withOpacity(palette.amber, 0.5);
    case State::unchanged: break;
  }
  return palette.border;
}

void DiffCellCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillPath(roundedPath(box, 11), ThemeHolder::shared().palette->panelBg);
  // The content is drawn inside the outline; the outline goes over it last, from a child-free pass.
  strokeRounded(painter, box, 11, outline());
}

}  // namespace Wendrift
