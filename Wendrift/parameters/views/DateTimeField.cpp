#include "parameters/views/DateTimeField.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <WendriftKit/DateTimeTextParts.h>
#include <WendriftKit/TimeZoneRules.h>

#include "parameters/views/CalendarView.h"
#include "parameters/views/PickerParts.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/PopupAnchor.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

using PickerParts::PlainEntry;

namespace {

QFont editorFont() { return ThemeHolder::shared().monoFont(12.5); }


}  // namespace

DateInputRow::DateInputRow(Binding<QString> value, Options options, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_options(std::move(options)) {
  setMinimumHeight(int(std::lround(m_options.height)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(9, 0, 0, 0);
  row->setSpacing(0);
  m_entry = new PlainEntry(editorFont, this);
  m_entry->setPlaceholderText(m_options.placeholder);
  m_entry->setText(m_value.get());
  m_entry->onFocus = [this](bool focused) {
    m_focused = focused;
    if (!focused) commit();
    update();
  };
  connect(m_entry, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_value.set(text);
    update();
  });
  connect(m_entry, &QLineEdit::returnPressed, this, [this] { commit(); });
  row->addWidget(m_entry, 1);
  auto* button = new SymbolButton(QSize(30, int(std::lround(m_options.height))), 12.5, [this] {
    const Palette& p = ThemeHolder::shared().palette.get();
    return SymbolButton::Look{QStringLiteral("calendar"),
                              open.get() ? ThemeHolder::shared().highlightColor(&Palette::accent) : p.textMuted2};
  }, this);
  button->setToolTip(tr("Open calendar"));
  m_button = button;
  // Pressing the button opens; it never closes an open popup (a press on it while open is the
  // popup's to take).
  connect(m_button, &QAbstractButton::clicked, this, [this] { open.set(true); });
  row->addWidget(m_button);
  open.subscribe(this, [this] { m_button->update(); });
  m_anchor = customPopup(m_button, open, m_options.popupWidth, [this]() -> QWidget* {
    if (!m_options.popup) return new QWidget;
    return m_options.popup([this] { open.set(false); });
  });
  onThemeChange(this, [this] { update(); });
}

bool DateInputRow::isInvalid() const {
  const QString value = m_value.get();
  if (value.trimmed().isEmpty()) return false;
  return m_options.isValid && !m_options.isValid(value);
}

void DateInputRow::commit() {
  if (!m_options.normalize) return;
  const QString value = m_value.get();
  const std::optional<QString> normalized = m_options.normalize(value);
  if (normalized && *normalized != value) {
    m_value.set(*normalized);
    sync();
  }
}

void DateInputRow::sync() {
  const QString value = m_value.get();
  if (m_entry->text() != value) m_entry->setText(value);
  update();
}

void DateInputRow::paintEvent(QPaintEvent*) {
  ThemeHolder& theme = ThemeHolder::shared();
  QPainter painter(this);
  QColor outline = theme.palette->borderInput;
  double width = 1;
  if (isInvalid()) {
    outline = theme.palette->error;
    width = 1.5;
  } else if (m_focused) {
    outline = theme.highlightColor(&Palette::accent);
    width = 1.5;
  }
  PickerParts::paintInputFrame(painter, QRectF(rect()), m_options.radius, outline, width);
}

DateTimePopup::DateTimePopup(Binding<QString> value, QTimeZone zone, std::function<void()> onApply, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_zone(std::move(zone)), m_onApply(std::move(onApply)),
      m_day(PickerParts::now()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_calendar = new CalendarView(m_day, m_zone, [this](const QDateTime& day) {
    m_day = day;
    m_calendar->setSelected(day);
  }, this);
  column->addWidget(m_calendar);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));

  auto* timeRow = new QHBoxLayout;
  timeRow->setContentsMargins(12, 12, 12, 12);
  timeRow->setSpacing(8);
  timeRow->addWidget(new PickerParts::SymbolLabel(QStringLiteral("clock"), 12, [] { return ThemeHolder::shared().palette->textMuted2; }, this));
  m_timeCaption = new QLabel(tr("Time"), this);
  m_timeCaption->setTextFormat(Qt::PlainText);
  timeRow->addWidget(m_timeCaption);
  timeRow->addStretch(1);
  // The time entry sits on its own small input frame.
  class TimeFrame : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      PickerParts::paintInputFrame(painter, QRectF(rect()), 7, ThemeHolder::shared().palette->borderInput, 1);
    }
  };
  auto* frame = new TimeFrame(this);
  frame->setFixedSize(90, 28);
  auto* frameLayout = new QHBoxLayout(frame);
  frameLayout->setContentsMargins(4, 0, 4, 0);
  m_time = new PlainEntry(editorFont, frame);
  m_time->setAlignment(Qt::AlignCenter);
  m_time->setPlaceholderText(QStringLiteral("00:00:00"));
  m_time->setText(QStringLiteral("00:00:00"));
  connect(m_time, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString clean = WendriftKit::sanitizeTimeText(text);
    if (clean != text) {
      const int caret = std::min<int>(int(clean.size()), m_time->cursorPosition());
      m_time->setText(clean);
      m_time->setCursorPosition(caret);
    }
  });
  connect(m_time, &QLineEdit::returnPressed, this, [this] { apply(); });
  frameLayout->addWidget(m_time);
  timeRow->addWidget(frame);
  column->addLayout(timeRow);

  const QString note = zoneNoteText(m_zone, PickerParts::now());
  if (!note.isEmpty()) {
    m_note = new QLabel(note, this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(12, 0, 12, 14);
    column->addWidget(m_note);
  }
  auto* applyRow = new QHBoxLayout;
  applyRow->setContentsMargins(12, 0, 12, 12);
  m_apply = new PickerParts::FilledButton(tr("Apply"), 30, 7, 12, this);
  connect(m_apply, &QAbstractButton::clicked, this, [this] { apply(); });
  applyRow->addWidget(m_apply);
  column->addLayout(applyRow);
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

QString DateTimePopup::zoneNoteText(const QTimeZone& zone, const QDateTime& at) {
  const QString id = QString::fromUtf8(zone.id());
  if (id == QLatin1String("UTC") || id == QLatin1String("GMT")) return {};
  return tr("Times in %1 · %2").arg(id, WendriftKit::timeZoneOffsetLabel(zone, at));
}

QString DateTimePopup::timeText() const { return m_time->text(); }

void DateTimePopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadValue();
}

void DateTimePopup::loadValue() {
  if (const std::optional<QDateTime> moment = WendriftKit::parseDateTimeText(m_value.get(), m_zone)) {
    m_day = *moment;
    m_time->setText(WendriftKit::timeOfDayText(WendriftKit::timeOfDay(*moment, m_zone)));
  }
  m_calendar->setSelected(m_day);
}

void DateTimePopup::apply() {
  m_value.set(WendriftKit::combineDayAndTime(m_day, m_time->text(), m_zone));
  if (m_onApply) m_onApply();
}

void DateTimePopup::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  const double scale = theme.fontScale.get();
  m_timeCaption->setFont(systemFont(12 * scale, QFont::DemiBold));
  PickerParts::setTextColour(m_timeCaption, theme.palette->textMid);
  if (m_note) {
    m_note->setFont(systemFont(9.5 * scale));
    PickerParts::setTextColour(m_note, theme.palette->textFaint);
  }
}

DateTimeField::DateTimeField(Binding<QString> value, double height, double radius, QTimeZone zone, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  DateInputRow::Options options;
  options.placeholder = QStringLiteral("yyyy-MM-dd HH:mm:ss");
  options.isValid = [](const QString& text) { return WendriftKit::isValidDayText(WendriftKit::datePart(text)); };
  options.normalize = [](const QString& text) { return WendriftKit::normalizeDateTimeText(text); };
  options.height = height;
  options.radius = radius;
  options.popupWidth = 260;
  // The popup writes through the row, so the entry shows what Apply wrote.
  Binding<QString> rowValue = value;
  options.popup = [this, value, zone](std::function<void()> close) -> QWidget* {
    Binding<QString> written{value.get, [this, value](const QString& text) {
                               value.set(text);
                               m_row->sync();
                             }};
    auto* popup = new DateTimePopup(written, zone, std::move(close));
    m_popup = popup;
    return popup;
  };
  m_row = new DateInputRow(rowValue, std::move(options), this);
  layout->addWidget(m_row);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace Wendrift
