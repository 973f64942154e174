#include "shell/RootView.h"

#include "ui/KitTiming.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <QTimer>

#include <cmath>
#include <iterator>

#include "assistant/views/MCPApprovalModal.h"
#include "backup/BackupService.h"
#include "backup/views/BackupSheet.h"
#include "documents/DocumentStore.h"
#include "connections/ConnectionSheetPresenter.h"
#include "connections/SheetPresenter.h"
#include "export/ExportService.h"
#include "export/views/ExportLimitModal.h"
#include "export/views/ExportSheet.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "parameters/views/ParamOptionsModal.h"
#include "parameters/views/ParamPalette.h"
#include "shell/DeleteTabAlert.h"
#include "shell/GlobalSearchPalette.h"
#include "onboarding/MascotViews.h"
#include "ui/KitAnimations.h"
#include "onboarding/OnboardingOverlay.h"
#include "shell/MainRouter.h"
#include "shell/SaveFailureDialog.h"
#include "shell/windows/WindowState.h"
#include "sidebar/ProfileSheetPresenter.h"
#include "assistant/views/DocumentWithAssistant.h"
#include "shell/DiskRecoverySheet.h"
#include "ui/PopupPanel.h"
#include "sidebar/SidebarView.h"
#include "store/PersistChange.h"
#include "ui/Binding.h"
#include "ui/PanelResizeState.h"
#include "ui/CenteredPanelController.h"
#include "ui/theme/KitFont.h"
#include "ui/MessageAlertModal.h"
#include "ui/ResizeHandle.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr double kBlurRadius = 7;
constexpr double kSaveGlowRadius = 340;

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

// The window-wide modal requests, in the order they are attached: the first pending one shows.
// The connection editor, first in that order, has a presenter of its own
// (ConnectionSheetPresenter), as do the profile editor and the agent's approval.
enum ModalKind {
  noModal = 0,
  paramOptionsModal,
  profileModal,
  exportModal,
  editorLimitModal,
  deletedSourceModal,
  exportLimitModal,
  backupModal,
  mcpApprovalModal,
  keychainModal,
  deleteTabModal,
  diskRecoveryModal,
};

bool g_launchSplashShown = false;
constexpr int kOnboardingFadeMs = 220;

}  // namespace

void RootView::setShowsLaunchSplash(bool shows) { g_launchSplashShown = !shows; }

SidebarPane::SidebarPane(WindowState& window, QWidget* parent)
    : RoundedPanel(&Palette::sidebarBg, parent) {
  setFixedWidth(int(window.sidebarWidth.get()));
  window.sidebarWidth.subscribe(this, [this](double width) { setFixedWidth(int(width)); });
}

RootView::RootView(AppModel& model, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), m_model(model), m_quit(std::move(quit)), m_windowState(new WindowState(this)) {
  // The panes hold still while the assistant panel slides in or out, in every window alike.
  m_model.windowsService().onAssistantPanelMove = [] { PanelResizeState::shared().freezeForExternalResize(0.18); };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_mainRow = new QWidget(this);
  outer->addWidget(m_mainRow);
  auto* row = new QHBoxLayout(m_mainRow);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(0);
  // Only the first root view of the process boots behind the splash, which paints every pixel
  // of it for about a second: the window is mapped with the splash alone, and the content it
  // covers (the sidebar, the routed page, the first run's overlay) is made once the splash is on
  // the screen, or at the latest as it starts to fade.
  const bool behindSplash = !std::exchange(g_launchSplashShown, true);
  if (!behindSplash) buildMainRow();
  // The least size follows the sidebar and whether the shown document has its assistant.
  const auto minimum = [this] { updateMinimumSize(); };
  m_windowState->sidebarHidden.subscribe(this, minimum);
  m_windowState->sidebarWidth.subscribe(this, minimum);
  m_windowState->assistantPinned.subscribe(this, minimum);
  m_windowState->activeTabByProfile.subscribe(this, minimum);
  m_model.activeTabByProfile.subscribe(this, minimum);
  m_model.activeProfileID.subscribe(this, minimum);
  m_model.tabsByProfile.subscribe(this, minimum);
  updateMinimumSize();
  m_saveLayer = new CenteredPanelController(this);
  m_alertLayer = new CenteredPanelController(this);
  m_searchLayer = new CenteredPanelController(this);
  m_paramLayer = new CenteredPanelController(this);
  new ConnectionSheetPresenter(model, *m_windowState, this);
  new ProfileSheetPresenter(model, *m_windowState, this);
  // An outside agent's approval, opened from its link: a sheet like the editors' (its scaffold
  // fills the layer), closed by a decision or by Close, which leaves the approval pending.
  auto* approvals = new SheetPresenter(
      model, *m_windowState, this,
      SheetPresenter::Hooks{[&model]() -> std::optional<QString> {
                              const auto& prompt = model.approvalsService().mcpApprovalPrompt.get();
                              return prompt ? std::optional<QString>(prompt->id) : std::nullopt;
                            },
                            [&model] { model.approvalsService().mcpApprovalPrompt.set(std::nullopt); },
                            [&model]() -> QWidget* {
                              return new MCPApprovalModal(
                                  model, *model.approvalsService().mcpApprovalPrompt.get(),
                                  [&model] { model.approvalsService().mcpApprovalPrompt.set(std::nullopt); });
                            },
                            [](QWidget*) { return false; }});
  model.approvalsService().mcpApprovalPrompt.subscribe(approvals, [approvals] { approvals->update(); });
  model.persistenceService().saveError.subscribe(this, [this] { updateSaveFailure(); });
  model.persistenceService().isRetryingSave.subscribe(this, [this](bool retrying) {
    if (m_saveDialog) m_saveDialog->setRetrying(retrying);
  });
  auto modals = [this] { updateModals(); };
  model.connectionsService().keychainWarning.subscribe(this, modals);
  model.editorLimitAlert.subscribe(this, modals);
  model.deletedSourceAlert.subscribe(this, modals);
  model.connectionsService().connectionSheet.subscribe(this, modals);
  model.parametersService().paramOptionsSheet.subscribe(this, modals);
  model.service<ExportService>().exportSheetTabID.subscribe(this, modals);
  model.service<BackupService>().backupSheet.subscribe(this, modals);
  model.service<ExportService>().exportLimitAlert.subscribe(this, modals);
  model.onboardingActive.subscribe(this, [this] { updateOnboarding(); });
  model.welcomeTourActive.subscribe(this, [this] { updateOnboarding(); });
  onThemeChange(this, [this] {
    // A blurred window shows the new theme under its overlay too.
    refreshBlurStill();
    update();
  });
  // The layers need the window: show them once this view is in one.
  auto showLayers = [this] {
    buildMainRow();
    updateOnboarding();
    updateSaveFailure();
    updateModals();
  };
  if (behindSplash) {
    m_splash = new LaunchSplash(this);
    connect(m_splash, &LaunchSplash::firstPainted, this, showLayers, Qt::QueuedConnection);
    QTimer::singleShot(1000, m_splash, [this, showLayers] {
      if (!m_router) showLayers();
      m_splash->finish();
      if (m_blurStillPending) refreshBlurStill();
    });
  } else {
    QMetaObject::invokeMethod(this, showLayers, Qt::QueuedConnection);
  }
}

void RootView::buildMainRow() {
  if (m_router) return;
  auto* row = static_cast<QHBoxLayout*>(m_mainRow->layout());
  auto& model = m_model;
  m_sidebar = new SidebarPane(*m_windowState, m_mainRow);
  {
    auto* sidebarLayout = new QVBoxLayout(m_sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new SidebarView(model, *m_windowState, m_sidebar);
    sidebar->onToggle = [this] { toggleSidebar(true); };
    sidebarLayout->addWidget(sidebar);
  }
  auto* handle = new ResizeHandle(
      Binding<double>{[this] { return m_windowState->sidebarWidth.get(); },
                      [this](const double& width) {
                        m_windowState->sidebarWidth.set(width);
                        m_model.tabViewStateService().setSidebarWidth(width);
                        m_model.windowsService().scheduleWindowLayoutSave();
                      }},
      200, 440, 1, m_mainRow);
  m_router = new MainRouter(model, *m_windowState, m_mainRow);
  row->addWidget(m_sidebar);
  row->addWidget(handle);
  row->addWidget(m_router, 1);
  auto applySidebar = [this, handle](bool hidden) {
    m_sidebar->setVisible(!hidden);
    handle->setVisible(!hidden);
    placeSidebarFlyout();
  };
  // The hidden sidebar's hover strip and its flyout lie over the row, outside its layout.
  m_hoverStrip = new QWidget(m_mainRow);
  m_hoverStrip->setObjectName(QStringLiteral("SidebarHoverStrip"));
  m_hoverStrip->setAttribute(Qt::WA_Hover);
  m_hoverStrip->installEventFilter(this);
  m_flyoutPane = new SidebarPane(*m_windowState, m_mainRow);
  {
    auto* flyoutLayout = new QVBoxLayout(m_flyoutPane);
    flyoutLayout->setContentsMargins(0, 0, 0, 0);
    auto* flyout = new SidebarView(model, *m_windowState, m_flyoutPane);
    // The flyout's own hide control pins the sidebar open.
    flyout->onToggle = [this] {
      setSidebarFlyout(false);
      toggleSidebar(false);
    };
    flyoutLayout->addWidget(flyout);
  }
  m_flyoutPane->setAttribute(Qt::WA_Hover);
  m_flyoutPane->installEventFilter(this);
  m_mainRow->installEventFilter(this);
  applySidebar(m_windowState->sidebarHidden.get());
  m_windowState->sidebarHidden.subscribe(this, applySidebar);
  updateMinimumSize();
}

RootView::~RootView() { m_model.windowsService().unregisterWindow(*m_windowState); }

void RootView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ThemeHolder::shared().palette->bodyBg);
}

void RootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_blurStill) return;
  // The old still stretched covers the new size at once; a still of the content at its new
  // size follows once the resizes of this turn are through (a maximise, a drag's steps).
  m_blurStill->setGeometry(rect());
  KitTiming::nextTurnOnce(this, m_blurRefreshQueued, [this] { refreshBlurStill(); });
}

bool RootView::isBlockedBeyondSearch() const {
  return m_model.persistenceService().saveError.get().has_value() || m_saveLayer->isOpen() ||
         m_alertLayer->isOpen() || m_paramLayer->isOpen() || m_onboarding != nullptr || hasPresentedLayer();
}

// The connection and profile editors come up through presenters of their own, on layers this
// view does not hold: any shown layer over the window but the search palette's blocks it too.
bool RootView::hasPresentedLayer() const {
  QWidget* host = window();
  if (!host) return false;
  const CenteredPanelOverlay* search = m_searchLayer->overlay();
  for (const auto* overlay : host->findChildren<CenteredPanelOverlay*>(Qt::FindDirectChildrenOnly)) {
    if (overlay != search && !overlay->isHidden()) return true;
  }
  return false;
}

bool RootView::isBlocked() const { return isBlockedBeyondSearch() || m_searchLayer->isOpen(); }

void RootView::setBlurred(bool blurred) {
  // Onboarding and a save failure both blur the content; it stays blurred while either holds.
  blurred = blurred || m_onboarding != nullptr || m_model.persistenceService().saveError.get().has_value();
  if (blurred == (m_blurStill != nullptr)) return;
  if (blurred) {
    m_blurStill = new QLabel(this);
    m_blurStill->setObjectName(QStringLiteral("blurStill"));
    m_blurStill->setScaledContents(true);
    // It covers every pixel of the content (scaled to the window's size): the toolkit then
    // counts what lies under it as hidden, so no animation there repaints or keeps the frame
    // ticker awake.
    m_blurStill->setAttribute(Qt::WA_OpaquePaintEvent);
    refreshBlurStill();
    m_blurStill->setGeometry(rect());
    m_blurStill->show();
    m_blurStill->stackUnder(m_onboarding ? static_cast<QWidget*>(m_onboarding) : m_mainRow);
    if (!m_onboarding) m_blurStill->raise();
    m_mainRow->setEnabled(false);
  } else {
    delete m_blurStill;
    m_blurStill = nullptr;
    m_blurStillPending = false;
    m_mainRow->setEnabled(true);
  }
}

void RootView::refreshBlurStill() {
  if (!m_blurStill) return;
  // While the launch's cover hides the window the still waits for it to fade: a still is a
  // rendering of the whole content and a blur of it, which would hold up the first window's
  // first paint, unseen.
  if (m_splash && !m_splash->isFinishing()) {
    m_blurStillPending = true;
    return;
  }
  m_blurStillPending = false;
  m_blurStill->setPixmap(blurredStill(m_mainRow));
}

void RootView::updateSaveFailure() {
  const auto& failure = m_model.persistenceService().saveError.get();
  if (!window() || !isVisible()) {
    if (!failure) m_saveLayer->teardown();
    return;
  }
  if (!failure) {
    showDiskRecovery(false);
    m_saveLayer->teardown();
    setBlurred(false);
    updateModals();
    Q_EMIT blockingChanged();
    return;
  }
  showDiskRecovery(false);
  m_saveLayer->teardown();
  // Nothing else stays open over a window whose edits cannot be saved; the requests come back
  // once the failure is cleared.
  closeModal();
  m_searchLayer->teardown();
  m_searchOpen = false;
  m_paramLayer->teardown();
  m_paramPaletteOpen = false;
  setBlurred(true);
  auto* dialog = new SaveFailureDialog(
      *failure, [this] { m_model.persistenceService().retrySave(); },
      [this] {
        if (m_quit) m_quit();
      },
      [this] { showDiskRecovery(true); });
  dialog->setRetrying(m_model.persistenceService().isRetryingSave.get());
  m_saveDialog = dialog;
  // No way out but the dialog's own buttons: Escape and the scrim do nothing.
  m_saveLayer->showModal(this, [] {}, dialog);
  // The warning's colour glows faintly from the middle of the dimmed window.
  if (CenteredPanelOverlay* overlay = m_saveLayer->overlay()) {
    overlay->setCentreGlow([] {
      QColor glow = ThemeHolder::shared().palette->error;
      glow.setAlphaF(0.08);
      return glow;
    }, kSaveGlowRadius);
  }
  Q_EMIT blockingChanged();
}

void RootView::showDiskRecovery(bool shown) {
  if (shown == (m_diskSheet != nullptr)) return;
  if (!shown) {
    if (m_shownModal == diskRecoveryModal) closeModal();
    m_diskSheet = nullptr;
    return;
  }
  closeModal();
  m_diskSheet = new DiskRecoverySheet(m_model, [this] { showDiskRecovery(false); });
  m_shownModal = diskRecoveryModal;
  m_alertLayer->showModal(this, [this] {
    m_diskSheet = nullptr;
    m_shownModal = noModal;
  }, m_diskSheet);
}

void RootView::closeModal() {
  if (m_shownModal == noModal) return;
  m_shownModal = noModal;
  m_diskSheet = nullptr;
  m_alertLayer->teardown();
}

// The alerts are cards of their own: they go up as modal panels, not inside a second card.
void RootView::showModal(int kind, QWidget* content, double width, bool modalFrame) {
  m_shownModal = kind;
  // A dismissal (Escape, the scrim, the content's own button) ends the request; the next one
  // then gets its turn.
  auto dismissed = [this, kind] {
    if (m_shownModal != kind) return;
    m_shownModal = noModal;
    switch (kind) {
      case paramOptionsModal: m_model.parametersService().paramOptionsSheet.set(std::nullopt); break;
      case exportModal: m_model.service<ExportService>().exportSheetTabID.set(std::nullopt); break;
      case backupModal: m_model.service<BackupService>().backupSheet.set(std::nullopt); break;
      case exportLimitModal: m_model.service<ExportService>().exportLimitAlert.set(std::nullopt); break;
      case editorLimitModal: m_model.editorLimitAlert.set(std::nullopt); break;
      case deletedSourceModal: m_model.deletedSourceAlert.set(std::nullopt); break;
      case keychainModal: m_model.connectionsService().keychainWarning.set(std::nullopt); break;
      case deleteTabModal: m_tabPendingDelete.reset(); break;
      default: break;
    }
    QMetaObject::invokeMethod(this, [this] { updateModals(); }, Qt::QueuedConnection);
    Q_EMIT blockingChanged();
  };
  if (modalFrame) {
    m_alertLayer->showModal(this, dismissed, content);
  } else {
    m_alertLayer->show(this, dismissed, content, width);
  }
  Q_EMIT blockingChanged();
}

void RootView::updateModals() {
  if (!window() || !isVisible() || m_model.persistenceService().saveError.get()) return;
  if (m_shownModal == diskRecoveryModal) return;
  const bool pending[] = {
      false,
      m_model.parametersService().paramOptionsSheet->has_value(),
      false,  // the profile editor has a presenter of its own (ProfileSheetPresenter)
      m_model.service<ExportService>().exportSheetTabID->has_value(),
      m_model.editorLimitAlert->has_value(),
      m_model.deletedSourceAlert->has_value(),
      m_model.service<ExportService>().exportLimitAlert->has_value(),
      m_model.service<BackupService>().backupSheet->has_value(),
      false,  // the agent's approval has a presenter of its own (SheetPresenter)
      m_model.connectionsService().keychainWarning->has_value(),
      m_tabPendingDelete.has_value(),
  };
  static_assert(std::size(pending) == deleteTabModal + 1, "one entry per modal request, in attach order");
  // The request on show ended elsewhere (another window's OK, the model finishing the job).
  if (m_shownModal != noModal && !pending[m_shownModal]) {
    closeModal();
    Q_EMIT blockingChanged();
  }
  if (m_shownModal != noModal) return;
  auto close = [this] { m_alertLayer->close(); };
  for (int kind = paramOptionsModal; kind <= deleteTabModal; ++kind) {
    if (!pending[kind]) continue;
    switch (kind) {
      case paramOptionsModal: {
        // A sheet whose parameter is gone shows the backdrop alone; Escape or a click clears it.
        const ParamOptionsSheet sheet = *m_model.parametersService().paramOptionsSheet.get();
        QWidget* content = nullptr;
        QPointer<ParamOptionsModal> modal;
        if (const auto param = m_model.documentStore().parameter(sheet.paramID, sheet.tabID)) {
          modal = new ParamOptionsModal(m_model, sheet.tabID, *param, close);
          content = modal;
        } else {
          content = new QWidget;
          content->setFixedSize(1, 1);
        }
        showModal(kind, content, ParamOptionsModal::kWidth, true);
        // A backdrop click keeps a working copy that differs from the stored parameter.
        if (CenteredPanelOverlay* overlay = m_alertLayer->overlay()) {
          overlay->scrimMayDismiss = [modal] { return !modal || !modal->holdsEdits(); };
        }
        break;
      }
      case exportModal: {
        const QString tabID = *m_model.service<ExportService>().exportSheetTabID.get();
        showModal(kind, new ExportSheet(m_model, tabID, close), 0, true);
        break;
      }
      case backupModal:
        showModal(kind, new BackupSheet(m_model, *m_model.service<BackupService>().backupSheet.get(), close), 0, true);
        break;
      case exportLimitModal:
        showModal(kind, ExportLimitModal::make(*m_model.service<ExportService>().exportLimitAlert.get(), close),
                  ExportLimitModal::kCardWidth, true);
        break;
      case editorLimitModal: {
        // "Title\n\nMessage" shows as a titled alert.
        const QString text = *m_model.editorLimitAlert.get();
        const qsizetype split = text.indexOf(QStringLiteral("\n\n"));
        showModal(kind,
                  split < 0 ? new MessageAlertModal(text, close)
                            : new MessageAlertModal(text.left(split), text.mid(split + 2), MessageAlertModal::kCardWidth, close),
                  MessageAlertModal::kCardWidth, true);
        break;
      }
      case deletedSourceModal:
        showModal(kind, new MessageAlertModal(*m_model.deletedSourceAlert.get(), close), MessageAlertModal::kCardWidth,
                  true);
        break;
      case keychainModal:
        showModal(kind, new MessageAlertModal(QStringLiteral("Keychain problem\n\n") + *m_model.connectionsService().keychainWarning.get(), close),
                  MessageAlertModal::kCardWidth, true);
        break;
      case deleteTabModal: {
        const SessionTab tab = *m_tabPendingDelete;
        showModal(kind, new DeleteTabAlert(tab.title, [this, tab] { confirmDeleteTab(tab); }, close),
                  DeleteTabAlert::kCardWidth, true);
        break;
      }
      default: break;
    }
    return;
  }
}

void RootView::updateOnboarding() {
  // The tour wins over the first run; each mode gets an overlay of its own, made afresh when the
  // mode changes, so a tour asked for during the first run replaces it and a fresh first run
  // follows the tour while the flag holds.
  const bool tour = m_model.welcomeTourActive.get();
  const bool firstRun = !tour && m_model.onboardingActive.get();
  const bool wanted = (tour || firstRun) && window() && isVisible();
  if (m_onboarding && (!wanted || m_onboarding->tourOnly() != tour)) {
    // The old overlay fades out on its own and goes; the window is usable at once.
    OnboardingOverlay* leaving = std::exchange(m_onboarding, nullptr);
    leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
    leaving->setEnabled(false);
    auto* fade = new OpacityFade(leaving);
    connect(fade->animation(), &QVariantAnimation::finished, leaving, &QObject::deleteLater);
    fade->setShown(false, kOnboardingFadeMs, QEasingCurve::InOutQuad);
    if (leaving->isHidden()) leaving->deleteLater();
    if (!wanted) {
      setBlurred(false);
      Q_EMIT blockingChanged();
      return;
    }
  }
  if (!wanted || m_onboarding) return;
  std::function<void()> finish;
  if (tour) {
    finish = [this] { m_model.welcomeTourActive.set(false); };
  } else {
    finish = [this] {
      setOnboardingComplete(true);
      m_model.onboardingActive.set(false);
    };
  }
  // The overlay sits over the blurred content, under the window's modal layers.
  m_onboarding = new OnboardingOverlay(m_model, tour || !onboardingComplete(), tour, finish, this);
  m_onboarding->hide();
  setBlurred(true);
  m_blurStill->stackUnder(m_onboarding);
  (new OpacityFade(m_onboarding))->setShown(true, kOnboardingFadeMs, QEasingCurve::InOutQuad);
  m_onboarding->raise();
  if (auto* saveLayer = m_saveLayer->overlay()) saveLayer->raise();
  if (m_splash) m_splash->raise();
  Q_EMIT blockingChanged();
}

void RootView::setSearchOpen(bool open) {
  if (open == m_searchOpen) return;
  if (open && isBlockedBeyondSearch()) return;
  m_searchOpen = open;
  if (!open) {
    m_searchLayer->close();
  } else {
    auto* palette = new GlobalSearchPalette(m_model, m_windowState, [this] { setSearchOpen(false); });
    m_searchLayer->show(this, [this] {
      m_searchOpen = false;
      Q_EMIT blockingChanged();
    }, palette, GlobalSearchPalette::kWidth);
  }
  Q_EMIT blockingChanged();
}

GlobalSearchPalette* RootView::searchPalette() const {
  auto* overlay = m_searchLayer->overlay();
  return overlay ? overlay->findChild<GlobalSearchPalette*>() : nullptr;
}

void RootView::setParamPaletteOpen(bool open) {
  if (open == m_paramPaletteOpen) return;
  if (open && isBlocked()) return;
  m_paramPaletteOpen = open;
  if (!open) {
    m_paramLayer->close();
  } else {
    // The palette shows the window's active tab; without one the popup is empty.
    QWidget* content = nullptr;
    if (const auto tabID = m_model.activeTabID(m_windowState)) {
      content = new ParamPalette(m_model, *tabID, [this] { setParamPaletteOpen(false); });
    } else {
      content = new QWidget;
      content->setMinimumHeight(120);
    }
    m_paramLayer->show(this, [this] {
      m_paramPaletteOpen = false;
      Q_EMIT blockingChanged();
    }, content, 560);
  }
  Q_EMIT blockingChanged();
}

void RootView::requestDeleteActiveTab() {
  const auto tab = m_model.activeTab(m_windowState);
  if (!tab || !isDocument(tab->kind)) return;
  m_tabPendingDelete = *tab;
  updateModals();
}

void RootView::confirmDeleteTab(const SessionTab& tab) {
  m_tabPendingDelete.reset();
  if (m_shownModal == deleteTabModal) {
    closeModal();
    Q_EMIT blockingChanged();
  }
  // Nothing waits for the trash: the window stays responsive while the tab's resources go.
  (void)m_model.trashTab(tab.id);
  updateModals();
}

void RootView::cycleToolPanelSection(int step) {
  const auto tab = m_model.activeTab(m_windowState);
  if (!tab || !isDocument(tab->kind)) return;
  m_model.tabViewStateService().cycleBottomSection(tab->id, step, tab->kind == TabKind::notebook);
}

void RootView::setSidebarFlyout(bool shown) {
  if (m_sidebarFlyout == shown) return;
  m_sidebarFlyout = shown;
  placeSidebarFlyout();
}

void RootView::closeSidebarFlyoutIfIdle() {
  if (!m_flyoutPane || !m_sidebarFlyout) return;
  if (m_flyoutPane->underMouse()) return;
  // A popup opened from the flyout (the create menu, the notifications) keeps it.
  for (PopupPanel* panel : findChildren<PopupPanel*>()) {
    if (panel->isVisible()) return;
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* panel = qobject_cast<PopupPanel*>(top); panel && panel->isVisible()) return;
  }
  setSidebarFlyout(false);
}

void RootView::placeSidebarFlyout() {
  if (!m_hoverStrip || !m_flyoutPane) return;
  const bool hidden = m_windowState->sidebarHidden.get();
  m_hoverStrip->setGeometry(0, 0, 6, m_mainRow->height());
  m_hoverStrip->setVisible(hidden);
  m_hoverStrip->raise();
  const bool flyout = hidden && m_sidebarFlyout;
  m_flyoutPane->setGeometry(8, 8, int(m_windowState->sidebarWidth.get()), std::max(0, m_mainRow->height() - 16));
  m_flyoutPane->setVisible(flyout);
  if (flyout) m_flyoutPane->raise();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_hoverStrip && (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)) {
    setSidebarFlyout(true);
  } else if (watched == m_hoverStrip && (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)) {
    // The flyout opens under a pointer that has not yet entered it: a pointer that goes off the
    // strip anywhere but onto the flyout (or the margin before it) leaves it too.
    QTimer::singleShot(0, this, [this] {
      if (!m_flyoutPane || !m_sidebarFlyout) return;
      const QPoint at = m_mainRow->mapFromGlobal(QCursor::pos());
      if (!QRect(0, 0, m_flyoutPane->geometry().right() + 1, m_mainRow->height()).contains(at)) closeSidebarFlyoutIfIdle();
    });
  } else if (watched == m_flyoutPane && (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)) {
    // Leaving for one of its own popups keeps it; the popup's closing is checked again then.
    QTimer::singleShot(0, this, [this] { closeSidebarFlyoutIfIdle(); });
  } else if (watched == m_mainRow && event->type() == QEvent::Resize) {
    placeSidebarFlyout();
  }
  return QWidget::eventFilter(watched, event);
}

bool RootView::isAssistantVisible() const {
  const auto tab = m_model.activeTab(m_windowState);
  return tab && isDocument(tab->kind) && m_model.isAssistantShown(tab->id, m_windowState);
}

int RootView::minimumWindowWidth(bool sidebarHidden, double sidebarWidth, bool assistantVisible) {
  const double sidebar = sidebarHidden ? 16 : sidebarWidth + 24;
  const double assistant = assistantVisible ? DocumentWithAssistant::kChatMinWidth + 8 : 0;
  return int(std::ceil(sidebar + DocumentWithAssistant::kEditorMinWidth + assistant));
}

void RootView::updateMinimumSize() {
  const bool assistant = isAssistantVisible();
  if (m_router) {
    m_router->setMinimumWidth(int(DocumentWithAssistant::kEditorMinWidth) +
                              (assistant ? int(DocumentWithAssistant::kChatMinWidth) + 8 : 0));
  }
  window()->setMinimumSize(
      minimumWindowWidth(m_windowState->sidebarHidden.get(), m_windowState->sidebarWidth.get(), assistant),
      kMinimumWindowHeight);
}

void RootView::toggleSidebar(bool hidden) {
  PanelResizeState::shared().freezeForExternalResize(0.18);
  m_windowState->sidebarHidden.set(hidden);
  if (m_model.settingsService().sidebarHidden.set(hidden)) m_model.persistChange(Persist::AppMeta{});
  m_model.windowsService().scheduleWindowLayoutSave();
}

MenuContext RootView::menuContext() {
  MenuContext context;
  if (isBlocked()) return context;
  context.toggleSidebar = [this] { toggleSidebar(!m_windowState->sidebarHidden.get()); };
  const auto tab = m_model.activeTab(m_windowState);
  if (!tab) return context;
  // Every action looks the window's active tab up again when it runs.
  auto activeDocument = [this]() -> std::optional<SessionTab> {
    auto tab = m_model.activeTab(m_windowState);
    if (!tab || !isDocument(tab->kind)) return std::nullopt;
    return tab;
  };
  for (const auto& [id, session] : m_model.documentStore().runs().runSessions.entries()) {
    if (session.tabID == tab->id) context.isRunning = true;
  }
  context.stop = [this] {
    if (const auto tabID = m_model.activeTabID(m_windowState)) (void)m_model.documentStore().runs().cancelRuns(*tabID);
  };
  if (!isDocument(tab->kind)) return context;
  context.hasDocument = true;
  context.deleteTab = [this] { requestDeleteActiveTab(); };
  context.openFind = [this, activeDocument] {
    if (const auto tab = activeDocument()) m_model.editorFindService().openFind(tab->id);
  };
  context.openParameters = [this, activeDocument] {
    if (activeDocument()) setParamPaletteOpen(!m_paramPaletteOpen);
  };
  context.toggleAssistant = [this, activeDocument] {
    if (const auto tab = activeDocument()) {
      m_model.setAssistantShown(!m_model.isAssistantShown(tab->id, m_windowState), tab->id, m_windowState);
    }
  };
  context.toggleToolPanel = [this, activeDocument] {
    if (const auto tab = activeDocument()) m_model.tabViewStateService().toggleBottomPanel(tab->id, tab->kind == TabKind::notebook);
  };
  context.run = [this, activeDocument] {
    if (const auto tab = activeDocument()) m_model.parametersService().runDocument(tab->id);
  };
  return context;
}

}  // namespace Wendrift
