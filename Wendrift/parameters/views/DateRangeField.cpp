#include "parameters/views/DateRangeField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "parameters/DateRangeText.h"
#include "parameters/views/DateTimeField.h"
#include "records/DocumentParameter.h"
#include "parameters/views/PickerParts.h"
#include "parameters/QuickRange.h"
#include "ui/theme/KitFont.h"
#include "ui/PopupAnchor.h"
#include "ui/SectionHeader.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

using PickerParts::PickRow;

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QColor muted2() { return ThemeHolder::shared().palette->textMuted2; }

}  // namespace

DateRangePopup::DateRangePopup(Binding<QList<QString>> value, QTimeZone zone, std::function<void()> onApply, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_zone(std::move(zone)), m_onApply(std::move(onApply)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* absolute = new QWidget(this);
  absolute->setFixedSize(236, 380);
  auto* column = new QVBoxLayout(absolute);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(11);
  column->addWidget(new SectionHeader(QStringLiteral("ABSOLUTE TIME RANGE"), ThemeHolder::shared().palette->textMuted2, absolute));
  auto bound = [&](const QString& caption, bool isFrom) {
    auto* box = new QVBoxLayout;
    box->setSpacing(5);
    QLabel* label = plainLabel(caption, absolute);
    m_boundLabels.append(label);
    box->addWidget(label);
    Binding<QString> text{[this, isFrom] { return isFrom ? m_from : m_to; },
                          [this, isFrom](const QString& t) {
                            (isFrom ? m_from : m_to) = t;
                            boundsChanged();
                          }};
    auto* field = new DateTimeField(text, 32, 8, m_zone, absolute);
    box->addWidget(field);
    column->addLayout(box);
    return field;
  };
  m_fromField = bound(QStringLiteral("From"), true);
  m_toField = bound(QStringLiteral("To"), false);

  m_orderMessage = new QWidget(absolute);
  auto* message = new QHBoxLayout(m_orderMessage);
  message->setContentsMargins(0, 0, 0, 0);
  message->setSpacing(4);
  message->addWidget(new PickerParts::SymbolLabel(QStringLiteral("exclamationmark.circle.fill"), 10.5,
                                                  [] { return ThemeHolder::shared().palette->error; }, m_orderMessage));
  m_orderText = plainLabel(tr("“From” must be on or before “To”"), m_orderMessage);
  m_orderText->setWordWrap(true);
  message->addWidget(m_orderText, 1);
  m_orderMessage->hide();
  column->addWidget(m_orderMessage);

  m_apply = new PickerParts::FilledButton(tr("Apply time range"), 32, 8, 12, absolute);
  connect(m_apply, &QAbstractButton::clicked, this, [this] { applyAbsolute(); });
  column->addWidget(m_apply);
  column->addStretch(1);
  m_caption = plainLabel(QString(), absolute);
  m_caption->setAlignment(Qt::AlignCenter);
  m_caption->setWordWrap(true);
  column->addWidget(m_caption);
  row->addWidget(absolute, 0, Qt::AlignTop);

  row->addWidget(new PickerParts::Divider(Qt::Vertical, this));

  auto* quick = new QWidget(this);
  quick->setFixedSize(232, 380);
  auto* quickColumn = new QVBoxLayout(quick);
  quickColumn->setContentsMargins(8, 10, 8, 0);
  quickColumn->setSpacing(8);
  const PickerParts::SearchRow::Options options{
      .placeholder = tr("Search quick ranges"), .fontSize = 12, .height = 30, .inset = 9, .framed = true, .glassColor = muted2};
  m_search = new PickerParts::SearchRow(options, [this](const QString& text) { setSearch(text); }, quick);
  quickColumn->addWidget(m_search);
  const PickerParts::ScrollList list = PickerParts::makeScrollList(quick, QMargins(0, 0, 0, 6), 1);
  m_rangeList = list.list;
  m_rangeLayout = list.rows;
  QScrollArea* scroll = list.scroll;
  quickColumn->addWidget(scroll, 1);
  row->addWidget(quick, 0, Qt::AlignTop);

  refillRanges();
  boundsChanged();
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

void DateRangePopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadBounds();
}

void DateRangePopup::loadBounds() {
  const QDateTime now = PickerParts::now();
  const QList<QString> value = m_value.get();
  setFrom(DateRangeText::absoluteText(dateRangeFromText(value), false, m_zone, now));
  setTo(DateRangeText::absoluteText(dateRangeToText(value), true, m_zone, now));
}

void DateRangePopup::setFrom(const QString& text) {
  m_from = text;
  m_fromField->row()->sync();
  boundsChanged();
}

void DateRangePopup::setTo(const QString& text) {
  m_to = text;
  m_toField->row()->sync();
  boundsChanged();
}

void DateRangePopup::boundsChanged() {
  m_orderMessage->setVisible(!DateRangeText::isOrdered(m_from, m_to));
  m_apply->setEnabled(DateRangeText::canApply(m_from, m_to));
}

void DateRangePopup::applyAbsolute() {
  const std::optional<QList<QString>> written = DateRangeText::applyAbsolute(m_from, m_to);
  if (!written) return;
  m_value.set(*written);
  if (m_onApply) m_onApply();
}

void DateRangePopup::pickQuickRange(const QuickRange& range) {
  m_value.set({range.from, range.to});
  if (m_onApply) m_onApply();
}

void DateRangePopup::setSearch(const QString& search) {
  if (search == m_query) return;
  m_query = search;
  refillRanges();
}

QList<PickRow*> DateRangePopup::quickRows() const {
  return m_rangeList->findChildren<PickRow*>(QString(), Qt::FindDirectChildrenOnly);
}

void DateRangePopup::refillRanges() {
  for (PickRow* row : quickRows()) delete row;
  const QList<QString> value = m_value.get();
  for (const QuickRange& range : QuickRange::filtered(m_query)) {
    PickRow::Content content;
    content.title = range.label;
    content.height = 30;
    content.inset = 9;
    auto* row = new PickRow(content, range.isPicked(value), m_rangeList);
    connect(row, &QAbstractButton::clicked, this, [this, range] { pickQuickRange(range); });
    m_rangeLayout->insertWidget(m_rangeLayout->count() - 1, row);  // before the stretch
  }
}

void DateRangePopup::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  const double scale = theme.fontScale.get();
  for (QLabel* label : m_boundLabels) {
    label->setFont(systemFont(11.5 * scale, QFont::DemiBold));
    PickerParts::setTextColour(label, theme.palette->textMid);
  }
  m_orderText->setFont(systemFont(10.5 * scale, QFont::Medium));
  PickerParts::setTextColour(m_orderText, theme.palette->error);
  m_caption->setFont(systemFont(9.5 * scale));
  PickerParts::setTextColour(m_caption, theme.palette->textFaint);
  m_caption->setText(tr("Times in %1").arg(DateRangeText::zoneCaption(m_zone, PickerParts::now())));
}

DateRangeField::DateRangeField(Binding<QList<QString>> value, double height, double radius, QTimeZone zone, QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_radius(radius) {
  setMinimumHeight(int(std::lround(height)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(9, 0, 9, 0);
  row->setSpacing(8);
  auto* clock = new PickerParts::SymbolLabel(QStringLiteral("clock"), 11, muted2, this);
  row->addWidget(clock);
  m_fromLabel = plainLabel(QString(), this);
  m_toLabel = plainLabel(QString(), this);
  row->addWidget(m_fromLabel);
  row->addWidget(new PickerParts::SymbolLabel(QStringLiteral("arrow.right"), 8, muted2, this));
  row->addWidget(m_toLabel);
  row->addStretch(1);
  m_chevron = new PickerParts::SymbolLabel(QStringLiteral("chevron.down"), 8, muted2, this);
  row->addWidget(m_chevron);
  for (QLabel* label : {m_fromLabel, m_toLabel}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  open.subscribe(this, [this](bool isOpen) {
    m_chevron->setSymbol(isOpen ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    update();
  });
  m_anchor = customPopup(this, open, 470, [this, zone]() -> QWidget* {
    Binding<QList<QString>> written{m_value.get, [this](const QList<QString>& v) {
                                      m_value.set(v);
                                      sync();
                                    }};
    auto* popup = new DateRangePopup(written, zone, [this] { open.set(false); });
    m_popup = popup;
    return popup;
  });
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

QString DateRangeField::fromText() const { return dateRangeFromText(m_value.get()); }
QString DateRangeField::toText() const { return dateRangeToText(m_value.get()); }

void DateRangeField::sync() {
  m_fromLabel->setText(fromText());
  m_toLabel->setText(toText());
  update();
}

void DateRangeField::restyle() {
  ThemeHolder& theme = ThemeHolder::shared();
  for (QLabel* label : {m_fromLabel, m_toLabel}) {
    label->setFont(theme.monoFont(11.5));
    PickerParts::setTextColour(label, theme.palette->textHi);
  }
  sync();
}

void DateRangeField::paintEvent(QPaintEvent*) {
  ThemeHolder& theme = ThemeHolder::shared();
  QPainter painter(this);
  const bool isOpen = open.get();
  PickerParts::paintInputFrame(painter, QRectF(rect()), m_radius,
                               isOpen ? theme.highlightColor(&Palette::accent) : theme.palette->borderInput, isOpen ? 1.5 : 1);
}

void DateRangeField::mousePressEvent(QMouseEvent* event) { event->accept(); }

void DateRangeField::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A click opens; one while open keeps it open.
  if (rect().contains(event->position().toPoint())) open.set(true);
}

}  // namespace Wendrift
