#include "documents/chrome/DocumentScaffold.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "documents/chrome/DocumentChrome.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentToastBanner.h"
#include "documents/chrome/DocumentToolbar.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/theme/KitFont.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/VResizeHandle.h"
#include "ui/VisualEffectView.h"

namespace Wendrift {

namespace {

// The banner's eye symbol.
class EyeIcon : public QWidget {
 public:
  explicit EyeIcon(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSymbol(painter, rect(), QStringLiteral("eye"), symbolSide(10.5), ThemeHolder::shared().palette->textMuted);
  }
};

// Laid over the editor area of a view-only document: the body colour at 30 % over the content
// gives the content's look at 70 % without an opacity effect, under which the toolkit blits the
// pixels of a scrolling list together with the effect's earlier frames and leaves ghost copies of
// its headers behind.
class ViewOnlyVeil : public QWidget {
 public:
  explicit ViewOnlyVeil(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QColor veil = ThemeHolder::shared().palette->bodyBg;
    veil.setAlphaF(1 - DocumentScaffold::kViewOnlyOpacity);
    QPainter(this).fillRect(rect(), veil);
  }
};

}  // namespace

DocumentScaffold::DocumentScaffold(AppModel& model, const QString& tabID, bool isNotebook, Binding<bool> panelOpen,
                                   QWidget* content, QWidget* toolbox, WindowState* window, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_tabID(tabID),
      m_isNotebook(isNotebook),
      m_panelOpen(std::move(panelOpen)),
      m_window(window),
      m_content(content),
      m_toolbox(toolbox) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_toolbar = new DocumentToolbar(model, tabID, isNotebook, window, this);
  column->addWidget(m_toolbar);
  auto* rule = new QWidget(this);
  rule->setFixedHeight(1);
  rule->setObjectName(QStringLiteral("headerRule"));
  column->addWidget(rule);

  m_banner = new QWidget(this);
  m_banner->setFixedHeight(32);
  auto* banner = new QHBoxLayout(m_banner);
  banner->setContentsMargins(12, 0, 12, 0);
  banner->setSpacing(8);
  banner->addWidget(new EyeIcon(m_banner));
  m_bannerText = new QLabel(QStringLiteral("This ") + (isNotebook ? QStringLiteral("notebook") : QStringLiteral("query")) +
                                QStringLiteral(" is active in another window \u2014 view only."),
                            m_banner);
  banner->addWidget(m_bannerText);
  banner->addStretch(1);
  m_takeOver = new QPushButton(m_banner);
  m_takeOver->setCursor(Qt::PointingHandCursor);
  m_takeOver->setFixedHeight(22);
  connect(m_takeOver, &QPushButton::clicked, this, [this] { takeOver(); });
  banner->addWidget(m_takeOver);
  column->addWidget(m_banner);

  m_editorArea = new QWidget(this);
  m_content->setParent(m_editorArea);
  m_veil = new ViewOnlyVeil(m_editorArea);
  m_toast = new DocumentToastBanner(model, tabID, m_editorArea);
  column->addWidget(m_editorArea, 1);

  m_bottomArea = new QWidget(this);
  m_toolbox->setParent(m_bottomArea);
  m_handle = new VResizeHandle([this] { bottomDragBegan(); }, [this](double offset) { bottomDragChanged(offset); },
                               m_bottomArea);
  column->addWidget(m_bottomArea);

  m_editorArea->installEventFilter(this);
  m_bottomArea->installEventFilter(this);
  m_lastOpen = m_panelOpen.get();
  model.tabViewStateService().bottomHeightByTab.subscribe(this, m_tabID, [this] { refresh(); });
  model.windowsService().documentOwnerByTab.subscribe(this, [this] { refresh(); });
  model.documentStore().runs().runSessions.subscribeAll(this, [this](const QString&) { refresh(); });
  model.tabViewStateService().bottomOpenByTab.subscribe(this, m_tabID, [this] { refresh(); });
  onThemeChange(this, [this] { refresh(); });
  refresh();
}

bool DocumentScaffold::isViewOnly() const {
  return m_window && !m_model.windowsService().isDocumentOwner(m_tabID, *m_window);
}

double DocumentScaffold::bottomHeight() const {
  return m_model.tabViewStateService().bottomHeightByTab.value(m_tabID, DocumentChrome::kDefaultBottomHeight);
}

double DocumentScaffold::bottomAreaHeight() const {
  return m_panelOpen.get() ? bottomHeight() : DocumentChrome::kCollapsedBottomHeight;
}

QString DocumentScaffold::bannerText() const { return m_banner->isVisibleTo(this) ? m_bannerText->text() : QString(); }

void DocumentScaffold::takeOver() {
  if (m_window) (void)m_model.windowsService().takeDocumentOwnership(m_tabID, *m_window);
}

void DocumentScaffold::bottomDragBegan() {
  m_dragStartHeight = DocumentChrome::bottomDragStart(m_panelOpen.get(), bottomHeight());
}

void DocumentScaffold::bottomDragChanged(double offset) {
  const auto step = DocumentChrome::bottomDragChanged(m_dragStartHeight, offset, height());
  if (!step.open) {
    m_panelOpen.set(false);
  } else {
    m_panelOpen.set(true);
    m_model.tabViewStateService().setBottomHeight(*step.height, m_tabID);
  }
  refresh();
}

void DocumentScaffold::panelOpenChanged(bool open) {
  if (!open) return;
  const double* stored = m_model.tabViewStateService().bottomHeightByTab.find(m_tabID);
  const auto replaced = DocumentChrome::heightOnOpen(stored ? std::optional<double>(*stored) : std::nullopt);
  if (replaced) m_model.tabViewStateService().setBottomHeight(*replaced, m_tabID);
}

void DocumentScaffold::refresh() {
  const bool open = m_panelOpen.get();
  if (open != m_lastOpen) {
    m_lastOpen = open;
    panelOpenChanged(open);
  }
  const auto& palette = ThemeHolder::shared().palette.get();
  const bool viewOnly = isViewOnly();
  const bool inFlight = !m_model.documentStore().runs().sessionsForTab(m_tabID).isEmpty();
  m_banner->setVisible(viewOnly);
  // Disabled rather than merely unclickable: a view-only editor must not keep the keyboard.
  m_toolbar->setEnabled(!viewOnly);
  m_content->setEnabled(!viewOnly);
  m_veil->setVisible(viewOnly);
  if (viewOnly) m_veil->update();
  m_takeOver->setText(inFlight ? QStringLiteral("Finishing a run\u2026") : QStringLiteral("Take over"));
  m_takeOver->setToolTip(inFlight ? QStringLiteral("This document has a run in flight \u2014 take over when it finishes.")
                                  : QStringLiteral("Edit and run this document in this window"));
  m_takeOver->setEnabled(!inFlight);
  const double scale = ThemeHolder::shared().fontScale.get();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  m_takeOver->setFont(systemFont(11.5 * scale, QFont::DemiBold));
  QColor fill = highlight;
  fill.setAlphaF(inFlight ? 0.05 : 0.12);
  m_takeOver->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 0 10px; "
                                           "background: %1; color: %2; }")
                                .arg(fill.name(QColor::HexArgb),
                                     (inFlight ? palette.textMuted2 : highlight).name(QColor::HexArgb)));
  m_bannerText->setFont(systemFont(11.5 * scale, QFont::Medium));
  m_bannerText->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textMid.name(QColor::HexArgb)));
  QColor bannerFill = highlight;
  bannerFill.setAlphaF(0.07);
  m_banner->setAutoFillBackground(true);
  QPalette bannerPalette = m_banner->palette();
  bannerPalette.setColor(QPalette::Window, bannerFill);
  m_banner->setPalette(bannerPalette);
  m_bottomArea->setFixedHeight(int(std::lround(bottomAreaHeight())));
  layoutEditorArea();
  update();
}

void DocumentScaffold::layoutEditorArea() {
  m_content->setGeometry(m_editorArea->rect());
  m_veil->setGeometry(m_editorArea->rect());
  m_veil->raise();
  m_toast->setArea(m_editorArea->rect());
  m_toast->raise();
  // The toolbox keeps its own height: a collapsed area shows only its top 45 points.
  const int toolboxHeight = std::max(m_bottomArea->height(), int(bottomHeight()));
  m_toolbox->setGeometry(0, 0, m_bottomArea->width(), m_panelOpen.get() ? m_bottomArea->height() : toolboxHeight);
  m_handle->setGeometry(0, 0, m_bottomArea->width(), 8);
  m_handle->raise();
}

bool DocumentScaffold::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == m_editorArea || watched == m_bottomArea) && event->type() == QEvent::Resize) layoutEditorArea();
  return QWidget::eventFilter(watched, event);
}

void DocumentScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutEditorArea();
}

void DocumentScaffold::paintEvent(QPaintEvent*) {
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.fillRect(rect(), palette.bodyBg);
  painter.fillRect(QRect(0, m_toolbar->height(), width(), 1), palette.border);
  if (m_banner->isVisible()) {
    painter.fillRect(QRect(0, m_banner->geometry().bottom(), width(), 1), palette.border);
  }
}

}  // namespace Wendrift
