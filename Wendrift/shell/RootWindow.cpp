#include "shell/RootWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QGuiApplication>

#include "model/AppModel.h"
#include "onboarding/MascotViews.h"
#include "shell/AppShell.h"
#include "shell/DockIcon.h"
#include "shell/GlobalSearchPalette.h"
#include "shell/RootView.h"
#include "shell/SaveFailureDialog.h"
#include "shell/SiteLinks.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/windows/WindowRecord.h"
#include "shell/windows/WindowState.h"
#include "ui/CenteredPanelController.h"
#include "ui/KeyBindings.h"
#include "ui/KitTiming.h"
#include "ui/ModalShortcutGuard.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/OverlayScrollStyle.h"
#include "ui/WindowResizeReporter.h"

namespace Wendrift {

RootWindow::RootWindow(AppModel& model, AppShell& shell, QWidget* parent)
    : QMainWindow(parent), m_model(model), m_shell(shell) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Wendrift"));
  resize(kDefaultSize);
  m_root = new RootView(model, [this] { m_shell.requestQuit(); }, this);
  setCentralWidget(m_root);
  // The window opens with nothing focused, not on the first button of the empty state.
  m_root->setFocusPolicy(Qt::ClickFocus);
  m_root->setFocus();
  buildMenus();
  connect(m_root, &RootView::blockingChanged, this, &RootWindow::refreshActions);
  auto refresh = [this] { refreshActions(); };
  model.persistenceService().saveError.subscribe(this, refresh);
  model.activeTabByProfile.subscribe(this, refresh);
  model.activeProfileID.subscribe(this, refresh);
  model.tabsByProfile.subscribe(this, refresh);
  // The window's own palette follows the theme whole: one copied from the palette before a
  // change would keep the old text colours (dark menu titles on a dark bar). The menus are windows
  // of their own and take it too.
  auto applyTheme = [this] {
    const auto& theme = ThemeHolder::shared();
    const QPalette colours = applicationPalette(theme.palette.get(), theme.highlightColor(&Palette::accent), theme.textOnHighlight());
    setPalette(colours);
    for (auto* menu : menuBar()->findChildren<QMenu*>()) menu->setPalette(colours);
  };
  applyTheme();
  onThemeChange(this, applyTheme);
  // The icon is drawn from its picture at four sizes as the window is made: behind the launch
  // splash, only once the window is on the screen.
  if (auto* splash = m_root->launchSplash()) {
    connect(splash, &LaunchSplash::firstPainted, this, [] { DockIcon::install(); }, Qt::QueuedConnection);
  } else {
    DockIcon::install();
  }
  // Panes freeze their layout while the user drags the window's edge.
  new WindowResizeReporter(this);
  // Ctrl+K is the search palette's, even in a text field that would delete to the line's end.
  qApp->installEventFilter(this);
  refreshActions();
}

RootWindow::~RootWindow() {
  // A window deleted while shown (the shell's teardown at quit) is hidden by the toolkit's own
  // destructor, after this class's part is gone; the focus leaving a field on that hide still
  // commits it (a tab title being typed), and the model's notice comes back to this window's
  // actions. Hidden here, that happens while the window is whole.
  hide();
  qApp->removeEventFilter(this);
}

bool RootWindow::eventFilter(QObject* watched, QEvent* event) {
  // A presented editor (a layer of its own presenter, which tells the root view nothing) frees the
  // window's actions when it goes.
  const bool layerChange = (watched == this && event->type() == QEvent::ChildRemoved) ||
                           ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
                            watched->parent() == this && qobject_cast<CenteredPanelOverlay*>(watched));
  if (layerChange) KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refreshActions(); });
  if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (KeyBindings::matches(key, KeyBindings::Command::search)) return true;
    // Not every change that frees the window tells it (a presented editor closing, for one), so a
    // key of the window's actions finds them as the window stands now; the shortcut is matched
    // only after this notice, against the states just set.
    const QKeySequence pressed(key->keyCombination());
    for (const auto& item : m_items) {
      if (item.action->shortcuts().contains(pressed)) {
        refreshActions();
        break;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QAction* RootWindow::add(QMenu* menu, const QString& text, const QKeySequence& key, std::function<void()> run,
                         std::function<bool()> enabled) {
  auto* action = new QAction(text, this);
  if (!key.isEmpty()) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
  }
  // Run only what the window may do now: a stale enabled state never acts behind a modal layer.
  connect(action, &QAction::triggered, this, [run, enabled] {
    if (!enabled || enabled()) run();
  });
  if (menu) {
    menu->addAction(action);
  } else {
    addAction(action);
  }
  m_items.append(Item{action, std::move(enabled)});
  return action;
}

void RootWindow::buildMenus() {
  auto* bar = menuBar();
  // Any window-level action needs an open window without a modal layer; while the store cannot
  // be written only Quit and the save-failure dialog act.
  const std::function<bool()> free = [this] { return !m_root->isBlocked(); };
  QMenu* file = buildFileMenu(bar, free);
  QMenu* edit = buildEditMenu(bar, free);
  QMenu* view = buildViewMenu(bar);
  QMenu* run = buildRunMenu(bar);
  addHiddenShortcuts(free);
  QMenu* help = buildHelpMenu(bar, free);
  for (auto* menu : {file, edit, view, run, help}) connect(menu, &QMenu::aboutToShow, this, &RootWindow::refreshActions);
}

QMenu* RootWindow::buildFileMenu(QMenuBar* bar, const std::function<bool()>& free) {
  using KeyBindings::Command;
  using KeyBindings::keys;
  auto context = [this] { return m_root->menuContext(); };
  auto* file = bar->addMenu(QStringLiteral("&File"));
  add(file, QStringLiteral("New Query"), keys(Command::newQuery),
      [this] { m_model.createQueryTab(QStringLiteral("Untitled query"), QString(), true); }, free);
  add(file, QStringLiteral("New Notebook"), keys(Command::newNotebook),
      [this] { m_model.createNotebookTab(QStringLiteral("Untitled notebook"), QString(), true); }, free);
  file->addSeparator();
  add(file, QStringLiteral("New Window"), keys(Command::newWindow),
      [this] { m_shell.openWindow()->activateWindow(); }, free);
  file->addSeparator();
  add(file, QStringLiteral("Close Tab…"), keys(Command::closeTab),
      [context] { if (auto c = context(); c.deleteTab) c.deleteTab(); },
      [context] { return bool(context().deleteTab); });
  file->addSeparator();
  // Quit always acts, a save failure included: it is one of that dialog's ways out.
  auto* quit = add(file, QStringLiteral("Quit"), keys(Command::quit), [this] { m_shell.requestQuit(); }, {});
  quit->setMenuRole(QAction::QuitRole);
  ModalShortcutGuard::actBehindLayers(quit);
  return file;
}

QMenu* RootWindow::buildEditMenu(QMenuBar* bar, const std::function<bool()>& free) {
  using KeyBindings::Command;
  using KeyBindings::keys;
  auto context = [this] { return m_root->menuContext(); };
  auto* edit = bar->addMenu(QStringLiteral("&Edit"));
  add(edit, QStringLiteral("Find…"), keys(Command::find),
      [context] { if (auto c = context(); c.openFind) c.openFind(); }, [context] { return bool(context().openFind); });
  add(edit, QStringLiteral("Parameters…"), keys(Command::parameters),
      [context] { if (auto c = context(); c.openParameters) c.openParameters(); },
      [context] { return bool(context().openParameters); });
  edit->addSeparator();
  add(edit, QStringLiteral("Settings…"), keys(Command::openSettings),
      [this] { m_model.openTab(TabKind::settings, QStringLiteral("Settings")); }, free);
  return edit;
}

QMenu* RootWindow::buildViewMenu(QMenuBar* bar) {
  using KeyBindings::Command;
  using KeyBindings::keys;
  auto context = [this] { return m_root->menuContext(); };
  auto* view = bar->addMenu(QStringLiteral("&View"));
  add(view, QStringLiteral("Toggle Sidebar"), keys(Command::toggleSidebar),
      [context] { if (auto c = context(); c.toggleSidebar) c.toggleSidebar(); },
      [context] { return bool(context().toggleSidebar); });
  add(view, QStringLiteral("Toggle Assistant"), keys(Command::toggleAssistant),
      [context] { if (auto c = context(); c.toggleAssistant) c.toggleAssistant(); },
      [context] { return bool(context().toggleAssistant); });
  add(view, QStringLiteral("Toggle Tool Panel"), keys(Command::toggleToolPanel),
      [context] { if (auto c = context(); c.toggleToolPanel) c.toggleToolPanel(); },
      [context] { return bool(context().toggleToolPanel); });
  return view;
}

QMenu* RootWindow::buildRunMenu(QMenuBar* bar) {
  using KeyBindings::Command;
  using KeyBindings::keys;
  auto context = [this] { return m_root->menuContext(); };
  auto* run = bar->addMenu(QStringLiteral("&Run"));
  add(run, QStringLiteral("Run"), keys(Command::runAll),
      [context] { if (auto c = context(); c.run) c.run(); }, [context] { return bool(context().run); });
  add(run, QStringLiteral("Stop"), keys(Command::stop),
      [context] { if (auto c = context(); c.stop) c.stop(); }, [context] { return bool(context().stop); });
  return run;
}

// The window's shortcuts without a menu item, one action per key sequence.
void RootWindow::addHiddenShortcuts(const std::function<bool()>& free) {
  using KeyBindings::Command;
  using KeyBindings::keys;
  // Ctrl+K also closes the palette from its own layer; behind any other layer it stays off.
  QAction* search = add(nullptr, QStringLiteral("Search"), keys(Command::search),
                        [this] { m_root->setSearchOpen(!m_root->searchOpen()); },
                        [this] {
                          if (m_root->isBlockedBeyondSearch()) return false;
                          // Open: from the palette's own layer only; closed: under no layer.
                          QList<QWidget*> owners;
                          if (GlobalSearchPalette* palette = m_root->searchPalette()) owners.append(palette);
                          return ModalShortcutGuard::allows(this, owners);
                        });
  ModalShortcutGuard::actBehindLayers(search);
  // Shift turns the brackets into braces on most layouts: either key the layout sends counts.
  add(nullptr, QStringLiteral("Previous Tab"), keys(Command::previousTab),
      [this] { m_model.selectAdjacentTab(-1); }, free)
      ->setShortcuts({keys(Command::previousTab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceLeft)});
  add(nullptr, QStringLiteral("Next Tab"), keys(Command::nextTab),
      [this] { m_model.selectAdjacentTab(1); }, free)
      ->setShortcuts({keys(Command::nextTab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceRight)});
  add(nullptr, QStringLiteral("Next Tool Panel Section"), keys(Command::nextToolPanelSection),
      [this] { m_root->cycleToolPanelSection(1); }, free);
  add(nullptr, QStringLiteral("Previous Tool Panel Section"), keys(Command::previousToolPanelSection),
      [this] { m_root->cycleToolPanelSection(-1); }, free);
}

QMenu* RootWindow::buildHelpMenu(QMenuBar* bar, const std::function<bool()>& free) {
  auto* help = bar->addMenu(QStringLiteral("&Help"));
  add(help, QStringLiteral("Keyboard Shortcuts"), {}, [this] {
    m_model.settingsSection.set(QStringLiteral("Shortcuts"));
    m_model.openTab(TabKind::settings, QStringLiteral("Settings"));
  }, free);
  add(help, QStringLiteral("Welcome to Wendrift"), {}, [this] { m_model.welcomeTourActive.set(true); }, free);
  if (SiteLinks::isAvailable()) {
    help->addSeparator();
    const std::pair<const char*, QUrl> links[] = {
        {"Wendrift Website", SiteLinks::website()},   {"Wendrift Documentation", SiteLinks::docs()},
        {"Support…", SiteLinks::support()},           {"Report an Issue…", SiteLinks::issue()},
        {"Send Feedback…", SiteLinks::review()}};
    for (const auto& [text, url] : links) {
      add(help, QString::fromUtf8(text), {}, [url] { QDesktopServices::openUrl(url); }, {});
    }
  }
  help->addSeparator();
  QAction* updates =
      add(help, QStringLiteral("Check for Updates…"), {}, [this] { m_shell.updater().checkForUpdates(this); }, free);
  updates->setIcon(QIcon(symbolPixmap(QStringLiteral("arrow.down.circle"), 14, palette().color(QPalette::WindowText),
                                      devicePixelRatioF())));
  updates->setProperty("symbol", QStringLiteral("arrow.down.circle"));
  return help;
}

QAction* RootWindow::action(const QString& text) const {
  for (const auto& item : m_items) {
    if (item.action->text() == text) return item.action;
  }
  return nullptr;
}

void RootWindow::refreshActions() {
  for (const auto& item : m_items) item.action->setEnabled(!item.enabled || item.enabled());
}

bool RootWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
      if (m_registered) m_model.windowsService().focusWindow(m_root->windowState());
      refreshActions();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      if (m_registered) frameChanged();
      break;
    default: break;
  }
  return QMainWindow::event(event);
}

QRect restoredFrame(const QRect& saved) {
  QList<QRect> screens;
  for (auto* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    QRect sized(QPoint(0, 0), saved.size());
    return QRect(QPoint(0, 0), frameOnScreens(sized, screens).size());
  }
  return frameOnScreens(saved, screens);
}

void RootWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (m_registered) return;
  m_registered = true;
  auto& state = m_root->windowState();
  m_model.windowsService().registerWindow(state);
  // The window's record of the saved layout brings its frame.
  if (state.frame.width() > 0 && state.frame.height() > 0) {
    const QRect frame = restoredFrame(state.frame);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
      resize(frame.size());
    } else {
      setGeometry(frame);
    }
  }
  frameChanged();
}

void RootWindow::frameChanged() {
  auto& state = m_root->windowState();
  const QRect frame = geometry();
  if (frame == state.frame) return;
  state.frame = frame;
  m_model.windowsService().scheduleWindowLayoutSave();
}

void RootWindow::closeEvent(QCloseEvent* event) {
  if (m_shell.windowWillClose(this)) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace Wendrift
