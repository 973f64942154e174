#include "ui/ModalScaffold.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/DefaultModalTitleBar.h"
#include "ui/RoundedCard.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

double modalScrollAreaHeight(double available, double headerHeight, double footerHeight, double contentHeight,
                             double titleBarHeight) {
  const double top = headerHeight > 0 ? headerHeight : titleBarHeight;
  const double maxCard = std::max(0.8 * available, 120.0);
  const double room = std::max(maxCard - (top + 2 + footerHeight), 80.0);
  return std::min(room, contentHeight);
}

namespace {

class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setAutoFillBackground(true);
    restyle();
    onThemeChange(this, [this] { restyle(); });
  }

 private:
  void restyle() {
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeHolder::shared().palette->border);
    setPalette(p);
  }
};

// The height `widget` takes at `width`, within its own minimum and maximum.
double measuredHeight(const QWidget* widget, int width) {
  const int wanted = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
  return std::clamp(wanted, widget->minimumHeight(), widget->maximumHeight());
}

}  // namespace

ModalScaffold::ModalScaffold(const QString& title, double width, std::function<void()> onClose, QWidget* content,
                             QWidget* footer, QWidget* header, QWidget* parent)
    : QWidget(parent), m_width(width), m_card(new RoundedCard(this)) {
  m_header = header ? header : new DefaultModalTitleBar(title, std::move(onClose));
  m_footer = footer ? footer : new QWidget;
  m_body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(m_body);
  bodyLayout->setContentsMargins(20, 20, 20, 20);
  if (content) bodyLayout->addWidget(content);

  m_scroll = new QScrollArea;
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidget(m_body);
  // setWidget turns the body's background fill on; the card shows through instead.
  m_body->setAutoFillBackground(false);
  m_scroll->viewport()->setAutoFillBackground(false);

  auto* column = new QVBoxLayout(m_card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(m_header);
  column->addWidget(new Divider(m_card));
  column->addWidget(m_scroll);
  column->addWidget(new Divider(m_card));
  column->addWidget(m_footer);
  m_card->setFixedWidth(int(width) + RoundedCard::shadowMargins().left() + RoundedCard::shadowMargins().right());
  relayout();
}

QSize ModalScaffold::sizeHint() const {
  return m_card->sizeHint();
}

void ModalScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

bool ModalScaffold::event(QEvent* event) {
  // A body that changes its size (a section expands, an error line shows) asks for a new layout.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

void ModalScaffold::relayout() {
  const int inner = int(m_width);
  m_headerHeight = measuredHeight(m_header, inner);
  m_footerHeight = measuredHeight(m_footer, inner);
  m_contentHeight = measuredHeight(m_body, inner);
  const double available = height() > 0 ? height() : 1000;
  const double s = modalScrollAreaHeight(available, m_headerHeight, m_footerHeight, m_contentHeight, kTitleBarHeight);
  if (s > 0) m_scroll->setFixedHeight(int(s));
  const QMargins m = RoundedCard::shadowMargins();
  const int cardHeight = int(std::max(m_headerHeight, 0.0) + 2 + (s > 0 ? s : m_contentHeight) + m_footerHeight) + m.top() +
                         m.bottom();
  const int cardWidth = inner + m.left() + m.right();
  m_card->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}

}  // namespace Wendrift
