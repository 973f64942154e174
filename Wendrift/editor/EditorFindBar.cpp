#include "editor/EditorFindBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "editor/find/EditorFindController.h"
#include "ui/KitAnimations.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

QToolButton* makeButton(QWidget* parent, const QString& text, const QString& tip, bool checkable, QSize size) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setToolTip(tip);
  button->setCheckable(checkable);
  button->setAutoRaise(true);
  button->setFixedSize(size);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

QString EditorFindBar::counter(int current, int total) {
  return QString::number(current) + u'/' + QString::number(total);
}

EditorFindBar::EditorFindBar(EditorFindController* find, QWidget* parent) : QWidget(parent), m_find(find) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(5);
  m_field = new QLineEdit(this);
  m_field->setPlaceholderText(QStringLiteral("Find"));
  m_field->setFrame(false);
  m_field->setFixedWidth(168);
  m_field->installEventFilter(this);
  m_regex = makeButton(this, QStringLiteral(".*"), QStringLiteral("Regular expression"), true, {24, 22});
  m_case = makeButton(this, QStringLiteral("Aa"), QStringLiteral("Match case"), true, {24, 22});
  m_counter = new QLabel(this);
  m_counter->setMinimumWidth(34);
  m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_next = makeButton(this, QString(), QStringLiteral("Next match (Return)"), false, {22, 22});
  m_previous = makeButton(this, QString(), QStringLiteral("Previous match (Shift+Return)"), false, {22, 22});
  m_close = makeButton(this, QString(), QStringLiteral("Close (Esc)"), false, {22, 22});
  m_next->setProperty("symbol", QStringLiteral("chevron.down"));
  m_previous->setProperty("symbol", QStringLiteral("chevron.up"));
  m_close->setProperty("symbol", QStringLiteral("xmark"));
  for (QWidget* w : {static_cast<QWidget*>(m_field), static_cast<QWidget*>(m_regex), static_cast<QWidget*>(m_case),
                     static_cast<QWidget*>(m_counter), static_cast<QWidget*>(m_next),
                     static_cast<QWidget*>(m_previous), static_cast<QWidget*>(m_close)})
    row->addWidget(w);

  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!m_find) return;
    m_find->query.set(text);
    m_find->refresh(true);
  });
  connect(m_regex, &QToolButton::clicked, this, [this] {
    if (!m_find) return;
    m_find->isRegex.set(!m_find->isRegex.get());
    m_find->refresh(true);
  });
  connect(m_case, &QToolButton::clicked, this, [this] {
    if (!m_find) return;
    m_find->caseSensitive.set(!m_find->caseSensitive.get());
    m_find->refresh(true);
  });
  connect(m_next, &QToolButton::clicked, this, [this] {
    if (m_find) m_find->step(1);
  });
  connect(m_previous, &QToolButton::clicked, this, [this] {
    if (m_find) m_find->step(-1);
  });
  connect(m_close, &QToolButton::clicked, this, [this] {
    if (m_find) m_find->close();
  });
  if (m_find) {
    for (auto* observable : {&m_find->isRegex, &m_find->caseSensitive, &m_find->invalidRegex})
      observable->subscribe(this, [this] { scheduleRefresh(); });
    m_find->current.subscribe(this, [this] { scheduleRefresh(); });
    m_find->total.subscribe(this, [this] { scheduleRefresh(); });
    m_find->query.subscribe(this, [this] { scheduleRefresh(); });
  }
  connect(&ThemeHolder::shared(), &ThemeHolder::themeDidChange, this, [this] { refresh(); });
  refresh();
}

QString EditorFindBar::counterText() const { return m_counter->text(); }

void EditorFindBar::scheduleRefresh() {
  if (m_refreshQueued) return;
  m_refreshQueued = true;
  QTimer::singleShot(0, this, [this] {
    m_refreshQueued = false;
    refresh();
  });
}

void EditorFindBar::refresh() {
  if (!m_find) return;
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& p = theme.palette.get();
  if (m_field->text() != m_find->query.get()) m_field->setText(m_find->query.get());
  m_field->setFont(systemFont(12 * theme.fontScale.get()));
  QPalette fieldColours = m_field->palette();
  fieldColours.setColor(QPalette::Text, m_find->invalidRegex.get() ? p.error : p.textHi);
  fieldColours.setColor(QPalette::Base, Qt::transparent);
  fieldColours.setColor(QPalette::PlaceholderText, p.textFaint);
  m_field->setPalette(fieldColours);
  const QColor highlight = theme.highlightColor(&Palette::accent);
  for (auto [button, active] : {std::pair{m_regex, m_find->isRegex.get()}, std::pair{m_case, m_find->caseSensitive.get()}}) {
    button->setChecked(active);
    button->setFont(theme.monoFont(11, QFont::DemiBold));
    QColor fill = highlight;
    fill.setAlphaF(active ? 0.15f : 0.0f);
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:6px;color:%1;background:%2;}")
                              .arg((active ? highlight : p.textMuted2).name(QColor::HexArgb), fill.name(QColor::HexArgb)));
  }
  // The kit's own symbols, not font glyphs a system may lack; a disabled one is drawn faint.
  const double side = symbolSide(11);
  for (QToolButton* button : {m_next, m_previous, m_close}) {
    const QString symbol = button->property("symbol").toString();
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbol, side, p.textMuted, devicePixelRatioF()), QIcon::Normal);
    icon.addPixmap(symbolPixmap(symbol, side, p.textGhost, devicePixelRatioF()), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(int(std::ceil(side)), int(std::ceil(side))));
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;}"));
  }
  m_counter->setFont(theme.monoFont(11));
  m_counter->setStyleSheet(QStringLiteral("color:%1;").arg(p.textMuted2.name(QColor::HexArgb)));
  m_counter->setText(counter(m_find->current.get(), m_find->total.get()));
  const bool any = m_find->total.get() > 0;
  m_next->setEnabled(any);
  m_previous->setEnabled(any);
  // An overlay has no layout above it to grow it when the counter widens.
  if (parentWidget() && !parentWidget()->layout()) adjustSize();
  update();
}

bool EditorFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field && event->type() == QEvent::KeyPress && m_find) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      m_find->step(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      m_find->close();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void EditorFindBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_find) {
    m_find->close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void EditorFindBar::paintEvent(QPaintEvent*) {
  const Palette& p = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  painter.fillPath(shape, p.panelBg);
  painter.setPen(QPen(p.borderStrong, 1));
  painter.drawPath(shape);
}

namespace {

// The find bar's shadow: black at 0.28, 12 points soft, 4 points down, under the bar's card. It
// is a sibling under the bar, not part of it, so the band around the bar takes no clicks.
class FindBarShadow final : public QWidget {
 public:
  static constexpr int kSide = 12;
  static constexpr int kAbove = 8;
  static constexpr int kBelow = 16;

  explicit FindBarShadow(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("findBarShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
  }
  void follow(const QRect& bar, double level) {
    m_level = level;
    setGeometry(bar.adjusted(-kSide, -kAbove, kSide, kBelow));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(m_level);
    const QRectF card = QRectF(rect()).adjusted(kSide, kAbove, -kSide, -kBelow);
    paintShadow(painter, card, 9, ShadowLayer{QColor(0, 0, 0, qRound(0.28 * 255)), 12, QPointF(0, 4)});
  }

 private:
  double m_level = 1;
};

}  // namespace

EditorFindOverlay::EditorFindOverlay(EditorFindController* find, QWidget* host)
    : QObject(host), m_find(find), m_host(host), m_bar(new EditorFindBar(find, host)), m_shadow(new FindBarShadow(host)) {
  m_bar->hide();
  m_fade = new OpacityFade(m_bar);
  connect(m_fade->animation(), &QVariantAnimation::valueChanged, this, [this] { place(); });
  // The shadow goes with the bar once a fade out has hidden it.
  connect(m_fade->animation(), &QVariantAnimation::finished, this, [this] { place(); });
  host->installEventFilter(this);
  if (m_find) m_find->isVisible.subscribe(this, [this] { sync(); });
  sync();
}

bool EditorFindOverlay::shown() const { return m_fade->shown(); }

QRect EditorFindOverlay::placement(QSize host, QSize bar, double level) {
  const double hidden = 1 - std::clamp(level, 0.0, 1.0);
  const int top = kTopInset - int(std::lround(hidden * (kTopInset + bar.height())));
  return QRect(QPoint(std::max(0, host.width() - kTrailingInset - bar.width()), top), bar);
}

void EditorFindOverlay::place() {
  QVariantAnimation* motion = m_fade->animation();
  // The fade's opacity is also the slide's level: one motion, one clock.
  const double level = motion->state() != QAbstractAnimation::Stopped ? motion->currentValue().toDouble() : 1.0;
  m_bar->adjustSize();
  m_bar->setGeometry(placement(m_host->size(), m_bar->sizeHint().expandedTo(m_bar->size()), level));
  auto* shadow = static_cast<FindBarShadow*>(m_shadow);
  shadow->follow(m_bar->geometry(), m_bar->isVisible() ? level : 0);
  shadow->setVisible(m_bar->isVisible());
  shadow->stackUnder(m_bar);
}

void EditorFindOverlay::sync() {
  const bool visible = m_find && m_find->isVisible.get();
  if (visible == m_fade->shown()) return;
  if (visible) {
    m_bar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_fade->setShown(true, kMotionMs, QEasingCurve::InOutQuad);
    place();
    m_bar->raise();
    m_bar->field()->setFocus(Qt::ShortcutFocusReason);
    m_bar->field()->selectAll();
    return;
  }
  const bool hadFocus = m_bar->isAncestorOf(QApplication::focusWidget());
  // A click meant for the bar that is already going would reach a closed controller.
  m_bar->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  m_fade->setShown(false, kMotionMs, QEasingCurve::InOutQuad);
  if (!m_bar->isVisible()) m_shadow->hide();  // hidden at once, with no motion to follow
  if (hadFocus) m_host->setFocus(Qt::OtherFocusReason);
}

bool EditorFindOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && event->type() == QEvent::Resize && m_bar->isVisibleTo(m_host)) place();
  return QObject::eventFilter(watched, event);
}

}  // namespace Wendrift
