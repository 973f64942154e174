#include "ui/BottomToolbox.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/SymbolButton.h"
#include "ui/ThemeHolder.h"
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

class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeHolder::shared().palette->border); }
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
    m_open.set(!m_open.get());
    refresh();
  });
  row->addWidget(m_chevron);
  column->addWidget(header);
  m_divider = new Hairline(this);
  column->addWidget(m_divider);
  column->addWidget(m_content, 1);
  m_topLine = new Hairline(this);
  onThemeChange(this, [this] { update(); });
  refresh();
}

void BottomToolbox::refresh() {
  const bool open = m_open.get();
  m_divider->setVisible(open);
  m_content->setVisible(open);
  m_chevron->setToolTip(open ? tr("Hide panel") : tr("Show panel"));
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
  m_topLine->setGeometry(0, 0, width(), 1);
  m_topLine->raise();
}

}  // namespace Wendrift
