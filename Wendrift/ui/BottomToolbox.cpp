#include "ui/BottomToolbox.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/Hairline.h"
#include "ui/KitAnimations.h"
#include "ui/SymbolButton.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/VisualEffectView.h"

namespace Wendrift {

bool bottomTabIsActive(const QString& tabID, const QString& selection, bool open) { return open && selection == tabID; }

namespace {

class TabButton : public SymbolButton {
 public:
  TabButton(std::function<Look()> look, std::function<QColor()> dot, QWidget* parent)
      : SymbolButton(QSize(32, 28), 13, std::move(look), parent), m_dot(std::move(dot)) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    SymbolButton::paintEvent(event);
    const QColor dot = m_dot();
    if (!dot.isValid()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    // Over the top-trailing corner, moved 4 left and 4 down.
    painter.drawEllipse(QRectF(width() - 3 - 4, -3 + 4, 6, 6));
  }

 private:
  std::function<QColor()> m_dot;
};

}  // namespace

BottomToolbox::BottomToolbox(Options options, Binding<QString> selection, Binding<bool> open, QWidget* trailing,
                             QWidget* content, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_selection(std::move(selection)), m_open(std::move(open)),
      m_content(content ? content : new QWidget) {
  m_background = new VisualEffectView(VisualEffectView::Material::hudWindow, VisualEffectView::Blending::withinWindow, this);
  m_background->lower();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(4);
  for (const BottomBarTab& tab : m_options.tabs) {
    auto* button = new TabButton(
        [this, tab] {
          const Palette& p = ThemeHolder::shared().palette.get();
          const bool active = bottomTabIsActive(tab.id, m_selection.get(), m_open.get());
          QColor fill;
          if (active) fill = p.isLight ? QColor::fromRgbF(0, 0, 0, 0.105f) : QColor::fromRgbF(1, 1, 1, 0.07f);
          return SymbolButton::Look{tab.icon, active ? p.textHi : p.textMuted2, fill, 6};
        },
        [this, id = tab.id] { return dotColor(id); }, header);
    button->setToolTip(tab.help);
    connect(button, &QAbstractButton::clicked, this, [this, id = tab.id] {
      m_selection.set(id);
      m_open.set(true);
      refresh();
    });
    m_tabButtons.append(button);
    row->addWidget(button);
  }
  row->addSpacing(8);
  row->addStretch(1);
  if (trailing) row->addWidget(trailing);
  m_chevron = new SymbolButton(QSize(28, 26), 11, [this] {
    return SymbolButton::Look{m_open.get() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"),
                              ThemeHolder::shared().palette->textMuted2};
  }, header);
  connect(m_chevron, &QAbstractButton::clicked, this, [this] {
    // Inside the spring even when the owner refreshes from within the binding's set.
    m_chevronToggle = true;
    m_open.set(!m_open.get());
    refresh();
    m_chevronToggle = false;
  });
  row->addWidget(m_chevron);
  column->addWidget(header);
  m_divider = new Hairline(this);
  column->addWidget(m_divider);
  column->addWidget(m_content, 1);
  // Closed, the toolbox may still be given its open height (the document shows only its top):
  // the spring takes what the hidden content leaves, so the header stays at the top edge.
  column->addStretch(0);
  m_topLine = new Hairline(this);
  m_spring.setParent(this);
  connect(&m_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { reveal(v.toDouble()); });
  connect(&m_spring, &QVariantAnimation::finished, this, [this] {
    setMaximumHeight(QWIDGETSIZE_MAX);
    m_divider->setVisible(m_shownOpen);
    m_content->setVisible(m_shownOpen);
  });
  onThemeChange(this, [this] { update(); });
  m_shownOpen = m_open.get();
  m_divider->setVisible(m_shownOpen);
  m_content->setVisible(m_shownOpen);
  refresh();
}

void BottomToolbox::applyOpen(bool animated) {
  const bool open = m_open.get();
  if (open == m_shownOpen) return;
  m_shownOpen = open;
  if (!animated || !isVisible()) {
    m_spring.stop();
    setMaximumHeight(QWIDGETSIZE_MAX);
    m_divider->setVisible(open);
    m_content->setVisible(open);
    return;
  }
  const double from = m_spring.state() == QAbstractAnimation::Running ? m_spring.currentValue().toDouble() : (open ? 0.0 : 1.0);
  if (m_openHeight <= kHeaderHeight) m_openHeight = kHeaderHeight + 1 + m_content->sizeHint().height();
  // The content stays while the panel shrinks over it, and is there while it grows.
  m_divider->show();
  m_content->show();
  reveal(from);
  startSpring(m_spring, from, open ? 1.0 : 0.0, 0.16);
}

void BottomToolbox::reveal(double fraction) {
  const double extra = std::max(0, m_openHeight - kHeaderHeight);
  setMaximumHeight(kHeaderHeight + std::max(0, int(std::lround(std::clamp(fraction, 0.0, 1.05) * extra))));
}

void BottomToolbox::refresh() {
  const bool open = m_open.get();
  // Opening from a tab, or from outside, is at once; only the chevron animates.
  applyOpen(m_chevronToggle);
  m_chevron->setToolTip(open ? tr("Hide panel") : tr("Show panel"));
  // Owners refresh at every change of their document; the buttons are painted again only when
  // what they draw changed (the header is see-through: a repaint reaches the panel under it).
  Drawn drawn{m_selection.get(), open, m_options.badges, m_options.badgeColors};
  if (m_drawn == drawn) return;
  m_drawn = std::move(drawn);
  for (SymbolButton* button : m_tabButtons) button->update();
  m_chevron->update();
}

void BottomToolbox::setBadges(const QSet<QString>& badges, const QHash<QString, QColor>& colors) {
  m_options.badges = badges;
  m_options.badgeColors = colors;
  refresh();
}

QColor BottomToolbox::dotColor(const QString& tabID) const {
  if (!m_options.badges.contains(tabID)) return {};
  return m_options.badgeColors.value(tabID, ThemeHolder::shared().palette->error);
}

void BottomToolbox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_background->setGeometry(rect());
  if (m_shownOpen && m_spring.state() != QAbstractAnimation::Running) m_openHeight = height();
  m_topLine->setGeometry(0, 0, width(), 1);
  m_topLine->raise();
}

}  // namespace Wendrift
