#include "parameters/views/CalendarView.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <WendriftKit/TimeZoneRules.h>

#include "parameters/CalendarMonth.h"
#include "parameters/views/PickerParts.h"
#include "ui/theme/KitFont.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

// One cell of the grid: a day of the shown month, or a blank that draws nothing and takes no
// click.
class CalendarDayCell : public QAbstractButton {
 public:
  explicit CalendarDayCell(const CalendarView* view, QWidget* parent) : QAbstractButton(parent), m_view(view) {
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
  }
  std::optional<QDate> day;
  void setDay(std::optional<QDate> d) {
    day = d;
    setEnabled(d.has_value());
    setText(d ? QString::number(d->day()) : QString());
    update();
  }
  QSize sizeHint() const override { return QSize(28, 28); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!day) return;
    ThemeHolder& theme = ThemeHolder::shared();
    const QColor highlight = theme.highlightColor(&Palette::accent);
    const bool selected = m_view->isSelectedDay(*day);
    const bool today = m_view->isToday(*day);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QColor text = theme.palette->textHi;
    if (selected) {
      painter.fillPath(path, highlight);
      text = theme.textOnHighlight();
    } else if (today) {
      QColor outline = highlight;
      outline.setAlphaF(0.5f);
      painter.setPen(QPen(outline, 1));
      painter.drawPath(path);
      text = highlight;
    }
    painter.setFont(theme.monoFont(11.5, selected ? QFont::Bold : QFont::Normal));
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, QString::asprintf("%d", day->day()));
  }

 private:
  const CalendarView* m_view;
};

namespace {

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}


// A plain text button in the highlight colour ("Today").
class LinkButton : public QAbstractButton {
 public:
  LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return QSize(m.horizontalAdvance(text()) + 12, m.height() + 4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(ThemeHolder::shared().highlightColor(&Palette::accent));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

CalendarView::CalendarView(std::optional<QDateTime> selected, QTimeZone zone, std::function<void(const QDateTime&)> onSelect,
                           QWidget* parent)
    : QWidget(parent), m_selected(std::move(selected)), m_zone(std::move(zone)), m_onSelect(std::move(onSelect)),
      m_month(PickerParts::now()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(1);
  struct Nav {
    const char* symbol;
    const char* tip;
    int months;
  };
  const Nav navs[] = {{"chevron.left.2", "Previous year", -12},
                      {"chevron.left", "Previous month", -1},
                      {"chevron.right", "Next month", 1},
                      {"chevron.right.2", "Next year", 12}};
  m_title = plainLabel(this);
  m_title->setAlignment(Qt::AlignCenter);
  for (int i = 0; i < 4; ++i) {
    const Nav& nav = navs[i];
    auto* button = new SymbolButton(QSize(24, 24), 11, [symbol = QString::fromLatin1(nav.symbol)] {
      return SymbolButton::Look{symbol, ThemeHolder::shared().palette->textMuted};
    }, this);
    button->setToolTip(tr(nav.tip));
    connect(button, &QAbstractButton::clicked, this, [this, months = nav.months] { shiftMonth(months); });
    m_navigation.append(button);
    header->addWidget(button);
    if (i == 1) {
      header->addStretch(1);
      header->addWidget(m_title);
      header->addStretch(1);
    }
  }
  column->addLayout(header);

  auto* weekdays = new QHBoxLayout;
  weekdays->setSpacing(0);
  for (const QString& letter : CalendarMonth::weekdayLetters(Qt::Sunday)) {
    QLabel* label = plainLabel(this);
    label->setText(letter);
    label->setAlignment(Qt::AlignCenter);
    m_weekdays.append(label);
    weekdays->addWidget(label, 1);
  }
  column->addLayout(weekdays);

  m_grid = new QWidget(this);
  auto* grid = new QGridLayout(m_grid);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  for (int i = 0; i < 42; ++i) {
    auto* cell = new CalendarDayCell(this, m_grid);
    connect(cell, &QAbstractButton::clicked, this, [this, cell] {
      if (cell->day) select(*cell->day);
    });
    m_days.append(cell);
    grid->addWidget(cell, i / 7, i % 7);
  }
  for (int c = 0; c < 7; ++c) grid->setColumnStretch(c, 1);
  column->addWidget(m_grid);

  m_today = new LinkButton(tr("Today"), this);
  connect(m_today, &QAbstractButton::clicked, this, [this] { showToday(); });
  column->addWidget(m_today, 0, Qt::AlignHCenter);

  if (m_selected) m_month = *m_selected;
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void CalendarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_month = m_selected.value_or(PickerParts::now());
  rebuild();
}

void CalendarView::setSelected(const std::optional<QDateTime>& selected) {
  m_selected = selected;
  if (selected) m_month = *selected;
  rebuild();
}

void CalendarView::select(const QDate& day) {
  const QDateTime midnight = WendriftKit::instantOfWallTime({day, QTime(0, 0)}, m_zone);
  if (!midnight.isValid()) return;
  m_month = midnight;
  rebuild();
  if (m_onSelect) m_onSelect(midnight);
}

void CalendarView::showToday() {
  const QDateTime now = PickerParts::now();
  m_month = now;
  rebuild();
  if (m_onSelect) m_onSelect(now);
}

void CalendarView::shiftMonth(int months) {
  m_month = CalendarMonth::shiftMonth(m_month, months, m_zone);
  rebuild();
}

QString CalendarView::title() const { return CalendarMonth::monthTitle(m_month, m_zone); }

QAbstractButton* CalendarView::dayButton(const QDate& day) const {
  for (CalendarDayCell* cell : m_days) {
    if (cell->day == day) return cell;
  }
  return nullptr;
}

bool CalendarView::isSelectedDay(const QDate& day) const {
  return m_selected && WendriftKit::wallTime(*m_selected, m_zone).date == day;
}

bool CalendarView::isToday(const QDate& day) const { return WendriftKit::wallTime(PickerParts::now(), m_zone).date == day; }

void CalendarView::rebuild() {
  const QList<std::optional<QDate>> cells = CalendarMonth::cells(m_month, m_zone, Qt::Sunday);
  for (int i = 0; i < m_days.size(); ++i) m_days[i]->setDay(i < cells.size() ? cells[i] : std::nullopt);
  m_title->setText(title());
}

void CalendarView::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  const double scale = theme.fontScale.get();
  m_title->setFont(systemFont(12.5 * scale, QFont::DemiBold));
  PickerParts::setTextColour(m_title, theme.palette->textHi);
  for (QLabel* label : m_weekdays) {
    label->setFont(systemFont(9.5 * scale, QFont::DemiBold));
    PickerParts::setTextColour(label, theme.palette->textMuted2);
  }
  m_today->setFont(systemFont(11.5 * scale, QFont::DemiBold));
  m_today->updateGeometry();
  rebuild();
  update();
}

}  // namespace Wendrift
