#include "shell/RootView.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "query/StorageView.h"
#include "shell/MainRouter.h"
#include "shell/SaveFailureDialog.h"
#include "shell/WindowState.h"
#include "store/PersistChange.h"
#include "ui/Binding.h"
#include "ui/PanelResizeState.h"
#include "ui/CenteredPanelController.h"
#include "ui/KitFont.h"
#include "ui/MessageAlertModal.h"
#include "ui/ResizeHandle.h"
#include "ui/RoundedCard.h"
#include "ui/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr double kBlurRadius = 7;

// A blurred still of `source` as it is now.
QPixmap blurredStill(QWidget* source) {
  const QPixmap still = source->grab();
  QGraphicsScene scene;
  auto* item = scene.addPixmap(still);
  auto* blur = new QGraphicsBlurEffect;
  blur->setBlurRadius(kBlurRadius);
  blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
  item->setGraphicsEffect(blur);
  QPixmap out(still.size());
  out.setDevicePixelRatio(still.devicePixelRatio());
  out.fill(ThemeHolder::shared().palette->bodyBg);
  QPainter painter(&out);
  scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(still.deviceIndependentSize())), scene.itemsBoundingRect());
  return out;
}

// The disk recovery sheet over the save-failure dialog: the results files, largest first, each
// with its Delete.
QWidget* makeDiskRecoverySheet(AppModel& model, std::function<void()> onDone) {
  auto* card = new RoundedCard;
  auto& holder = ThemeHolder::shared();
  const auto& palette = holder.palette.get();
  card->setFixedWidth(520 + RoundedCard::shadowMargins().left() + RoundedCard::shadowMargins().right());
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(RoundedCard::shadowMargins() + QMargins(22, 20, 22, 18));
  column->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("Free up space"), card);
  title->setFont(systemFont(15 * holder.fontScale.get(), QFont::DemiBold));
  title->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textHi.name()));
  auto* storage = new StorageView(model, false, card);
  storage->setObjectName(QStringLiteral("StorageView"));
  storage->setMinimumHeight(260);
  auto* done = new QPushButton(QStringLiteral("Done"), card);
  QObject::connect(done, &QPushButton::clicked, card, [onDone] { onDone(); });
  column->addWidget(title);
  column->addWidget(storage);
  column->addWidget(done, 0, Qt::AlignRight);
  return card;
}

}  // namespace

SidebarPlaceholder::SidebarPlaceholder(WindowState& window, QWidget* parent)
    : RoundedPanel(&Palette::sidebarBg, parent) {
  setFixedWidth(int(window.sidebarWidth.get()));
  window.sidebarWidth.subscribe(this, [this](double width) { setFixedWidth(int(width)); });
}

RootView::RootView(AppModel& model, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), m_model(model), m_quit(std::move(quit)), m_windowState(new WindowState(this)) {

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_mainRow = new QWidget(this);
  outer->addWidget(m_mainRow);
  auto* row = new QHBoxLayout(m_mainRow);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(0);
  m_sidebar = new SidebarPlaceholder(*m_windowState, m_mainRow);
  auto* handle = new ResizeHandle(
      Binding<double>{[this] { return m_windowState->sidebarWidth.get(); },
                      [this](const double& width) {
                        m_windowState->sidebarWidth.set(width);
                        m_model.sidebarWidth.set(width);
                        m_model.scheduleWindowLayoutSave();
                      }},
      200, 440, 1, m_mainRow);
  m_router = new MainRouter(model, *m_windowState, m_mainRow);
  m_router->setMinimumWidth(560);
  row->addWidget(m_sidebar);
  row->addWidget(handle);
  row->addWidget(m_router, 1);
  auto applySidebar = [this, handle](bool hidden) {
    m_sidebar->setVisible(!hidden);
    handle->setVisible(!hidden);
  };
  applySidebar(m_windowState->sidebarHidden.get());
  m_windowState->sidebarHidden.subscribe(this, applySidebar);

  m_saveLayer = new CenteredPanelController(this);
  m_alertLayer = new CenteredPanelController(this);
  model.saveError.subscribe(this, [this] { updateSaveFailure(); });
  model.isRetryingSave.subscribe(this, [this](bool retrying) {
    if (m_saveDialog) m_saveDialog->setRetrying(retrying);
  });
  model.keychainWarning.subscribe(this, [this] { updateKeychainWarning(); });
  onThemeChange(this, [this] { update(); });
  // The layers need the window: show them once this view is in one.
  QMetaObject::invokeMethod(this, [this] {
    updateSaveFailure();
    updateKeychainWarning();
  }, Qt::QueuedConnection);
}

RootView::~RootView() { m_model.unregisterWindow(*m_windowState); }

void RootView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ThemeHolder::shared().palette->bodyBg);
}

void RootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_blurStill) m_blurStill->setGeometry(rect());
}

bool RootView::isBlocked() const {
  return m_model.saveError.get().has_value() || m_saveLayer->isOpen() || m_alertLayer->isOpen();
}

void RootView::setBlurred(bool blurred) {
  if (blurred == (m_blurStill != nullptr)) return;
  if (blurred) {
    m_blurStill = new QLabel(this);
    m_blurStill->setPixmap(blurredStill(m_mainRow));
    m_blurStill->setGeometry(rect());
    m_blurStill->show();
    m_blurStill->raise();
    m_mainRow->setEnabled(false);
  } else {
    delete m_blurStill;
    m_blurStill = nullptr;
    m_mainRow->setEnabled(true);
  }
}

void RootView::updateSaveFailure() {
  const auto& failure = m_model.saveError.get();
  if (!window() || !isVisible()) {
    if (!failure) m_saveLayer->teardown();
    return;
  }
  if (!failure) {
    showDiskRecovery(false);
    m_saveLayer->teardown();
    setBlurred(false);
    Q_EMIT blockingChanged();
    return;
  }
  showDiskRecovery(false);
  m_saveLayer->teardown();
  setBlurred(true);
  auto* dialog = new SaveFailureDialog(
      *failure, [this] { m_model.retrySave(); }, [this] { if (m_quit) m_quit(); },
      [this] { showDiskRecovery(true); });
  dialog->setRetrying(m_model.isRetryingSave.get());
  m_saveDialog = dialog;
  // No way out but the dialog's own buttons: Escape and the scrim do nothing.
  m_saveLayer->showModal(this, [] {}, dialog);
  Q_EMIT blockingChanged();
}

void RootView::showDiskRecovery(bool shown) {
  if (shown == (m_diskSheet != nullptr)) return;
  if (!shown) {
    m_alertLayer->teardown();
    m_diskSheet = nullptr;
    return;
  }
  m_diskSheet = makeDiskRecoverySheet(m_model, [this] { showDiskRecovery(false); });
  m_alertLayer->showModal(this, [this] { m_diskSheet = nullptr; }, m_diskSheet);
}

void RootView::updateKeychainWarning() {
  const auto& warning = m_model.keychainWarning.get();
  if (!warning || !isVisible() || m_model.saveError.get()) return;
  if (m_alertLayer->isOpen()) return;
  auto clear = [this] {
    m_model.keychainWarning.set(std::nullopt);
    Q_EMIT blockingChanged();
  };
  auto* alert = new MessageAlertModal(QStringLiteral("Keychain problem\n\n") + *warning, [this] { m_alertLayer->close(); });
  m_alertLayer->show(this, clear, alert, MessageAlertModal::kCardWidth);
  Q_EMIT blockingChanged();
}

void RootView::toggleSidebar(bool hidden) {
  PanelResizeState::shared().freezeForExternalResize(0.18);
  m_windowState->sidebarHidden.set(hidden);
  if (m_model.sidebarHidden.set(hidden)) m_model.persistChange(Persist::AppMeta{});
  m_model.scheduleWindowLayoutSave();
}

MenuContext RootView::menuContext() {
  MenuContext context;
  if (isBlocked()) return context;
  context.toggleSidebar = [this] { toggleSidebar(!m_windowState->sidebarHidden.get()); };
  const auto tab = m_model.activeTab(m_windowState);
  if (!tab || !isDocument(tab->kind)) return context;
  context.hasDocument = true;
  // Find, parameters, the assistant, the tool panel and runs come with the editor and run work.
  return context;
}

}  // namespace Wendrift
