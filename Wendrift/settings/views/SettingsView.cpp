#include "settings/views/SettingsView.h"

#include "mcp/views/MCPSettingsView.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendriftKit/Task.h>

#include "account/QuorvaneSession.h"
#include "account/views/AccountPageView.h"
#include "connections/ConnectionsView.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "settings/views/SettingsBlocks.h"
#include "settings/views/SettingsSections.h"
#include "settings/views/TrashSection.h"
#include "settings/views/WhatsNewView.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/WindowDragArea.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using namespace SettingsLogic;

namespace {

WendriftKit::Task<void> refreshAccountAndModels(QPointer<QuorvaneSession> session) {
  if (!session) co_return;
  co_await session->refreshAccount();
  if (!session) co_return;
  co_await session->refreshModels();
}

// One entry of the section list: icon (and title when not compact) on the highlight at 0.12
// while selected.
class SectionEntry final : public QAbstractButton {
 public:
  SectionEntry(Section section, std::function<bool()> selected, std::function<bool()> compact)
      : m_section(section), m_selected(std::move(selected)), m_compact(std::move(compact)) {
    setObjectName(sectionTitle(section));
    setAccessibleName(sectionTitle(section));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeHolder& theme = ThemeHolder::shared();
    const bool on = m_selected();
    const bool compact = m_compact();
    if (on) {
      QColor fill = theme.highlightColor();
      fill.setAlphaF(0.12);
      p.fillPath(roundedPath(QRectF(rect()), 7), fill);
    }
    const QColor iconColor = on ? theme.highlightColor(&Palette::accentText) : pal().textDim;
    if (compact) {
      paintSymbol(p, QRectF(rect()), sectionIcon(m_section), symbolSide(13), iconColor);
      return;
    }
    paintSymbol(p, QRectF(9, 0, 16, height()), sectionIcon(m_section), symbolSide(12), iconColor);
    p.setFont(systemFont(12.5 * scale(), QFont::Medium));
    p.setPen(on ? pal().textHi : pal().textDim);
    p.drawText(QRectF(9 + 16 + 9, 0, width() - 34, height()), Qt::AlignVCenter | Qt::AlignLeft, sectionTitle(m_section));
  }

 private:
  Section m_section;
  std::function<bool()> m_selected;
  std::function<bool()> m_compact;
};

// A filled background in a palette slot, following the theme.
void fillWith(QWidget* widget, PaletteSlot slot) {
  widget->setAutoFillBackground(true);
  const auto restyle = [widget, slot] {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, pal().*slot);
    widget->setPalette(p);
  };
  restyle();
  onThemeChange(widget, restyle);
}

QWidget* hairline(bool vertical) {
  auto* line = new QWidget;
  if (vertical) {
    line->setFixedWidth(1);
  } else {
    line->setFixedHeight(1);
  }
  fillWith(line, &Palette::border);
  return line;
}

// Shown in place of a page that has not landed yet.
QWidget* pagePlaceholder(const QString& text) {
  QLabel* label = SettingsBlocks::label(text, 12.5, QFont::Normal, &Palette::textMuted2);
  label->setObjectName(QStringLiteral("pagePlaceholder"));
  return label;
}

}  // namespace

SettingsView::SettingsView(AppModel& model, Places places, QWidget* parent)
    : QWidget(parent), m_model(model), m_places(std::move(places)) {
  setObjectName(QStringLiteral("SettingsView"));
  fillWith(this, &Palette::bodyBg);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeHeader());
  column->addWidget(hairline(false));
  auto* main = new QHBoxLayout;
  main->setSpacing(0);
  m_list = makeSectionList();
  relayoutList();
  main->addWidget(m_list);
  main->addWidget(hairline(true));
  m_scroll = new QScrollArea;
  m_scroll->setObjectName(QStringLiteral("settingsDetail"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A section wider than a narrow page (the MCP page's rows) scrolls sideways instead of being cut.
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_scroll->viewport()->setAutoFillBackground(false);
  main->addWidget(m_scroll, 1);
  column->addLayout(main, 1);

  model.settingsSection.subscribe(this, [this] { consumeRequestedSection(); });
  const auto refreshTrash = [this] { refreshTrashButton(); };
  model.trashedProfiles.subscribe(this, refreshTrash);
  model.trashedConnections.subscribe(this, refreshTrash);
  model.trashedTabs.subscribe(this, refreshTrash);
  if (auto* session = model.services().find<QuorvaneSession>()) {
    const auto refreshAccountButton = [this, session] {
      const bool busy = session->isLoadingAccount.get() || session->isLoadingModels.get();
      m_refresh->setEnabled(!busy && session->isSignedIn());
      m_refreshSpinner->setVisible(busy);
      m_refresh->update();
    };
    session->isLoadingAccount.subscribe(this, refreshAccountButton);
    session->isLoadingModels.subscribe(this, refreshAccountButton);
    session->authState.subscribe(this, refreshAccountButton);
    refreshAccountButton();
  } else {
    m_refresh->setEnabled(false);
  }
  // The section is made when the page is first shown or a section is picked, whichever comes
  // first: a page opened on a requested section would otherwise make the account section first
  // and throw it away.
  m_refresh->setVisible(false);
  m_emptyTrash->setVisible(false);
  refreshTrashButton();
}

void SettingsView::refreshTrashButton() {
  const TrashLists lists{m_model.trashedProfiles.get(), m_model.trashedConnections.get(), m_model.trashedTabs.get()};
  const TrashCounts counts = trashCounts(lists);
  const TrashType type = effectiveTrashType(trashFilter, counts);
  const int count = counts[std::size_t(type)];  // the counts follow the types' order
  m_emptyTrash->setEnabled(count > 0);
  m_emptyTrash->setToolTip(count == 0 ? QStringLiteral("Trash is empty") : QStringLiteral("Empty ") + trashTypeLabel(type));
  m_emptyTrash->update();
}

QWidget* SettingsView::makeHeader() {
  auto* header = new QWidget;
  header->setFixedHeight(48);
  auto* drag = new WindowDragArea(header);
  drag->lower();
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(9);
  auto* gear = new QLabel;
  const auto paintGear = [gear] {
    gear->setPixmap(symbolPixmap(QStringLiteral("gearshape"), symbolSide(13), ThemeHolder::shared().highlightColor(),
                                 gear->devicePixelRatioF()));
  };
  paintGear();
  onThemeChange(gear, paintGear);
  row->addWidget(gear);
  row->addWidget(pageHeaderLabel(QStringLiteral("Settings")));
  row->addStretch(1);
  const auto capsule = [](std::function<QColor()> icon, std::function<QColor()> outline, QString symbol) {
    return new SymbolButton(QSize(24, 24), 11, [icon, outline, symbol] {
      return SymbolButton::Look{symbol, icon(), QColor(), 12};
    });
  };
  // While a refresh runs the spinner stands in the capsule in place of the arrow.
  m_refresh = capsule([this] { return m_refreshSpinner && m_refreshSpinner->isVisibleTo(m_refresh) ? QColor(Qt::transparent) : pal().textMid; },
                      [] { return pal().borderStrong; }, QStringLiteral("arrow.clockwise"));
  m_refresh->setObjectName(QStringLiteral("accountRefresh"));
  m_refreshSpinner = new SmallSpinner(m_refresh);
  m_refreshSpinner->setObjectName(QStringLiteral("accountRefreshSpinner"));
  m_refreshSpinner->move(4, 4);
  m_refreshSpinner->hide();
  m_refresh->setToolTip(QStringLiteral("Refresh account and models"));
  connect(m_refresh, &QAbstractButton::clicked, this, [this] {
    QPointer<QuorvaneSession> session(m_model.services().find<QuorvaneSession>());
    if (session) (void)refreshAccountAndModels(session);
  });
  m_emptyTrash = capsule([this] { return m_emptyTrash && m_emptyTrash->isEnabled() ? pal().error : pal().textFaint2; },
                         [] { return pal().borderStrong; }, QStringLiteral("trash"));
  m_emptyTrash->setObjectName(QStringLiteral("emptyTrash"));
  connect(m_emptyTrash, &QAbstractButton::clicked, this, [this] { emptyEffectiveTrash(); });
  // Both outlined by a capsule: the trash one in the error colour while it can act.
  for (SymbolButton* button : {m_refresh, m_emptyTrash}) {
    class CapsuleOutline : public QObject {
     public:
      CapsuleOutline(SymbolButton* owner, bool trash) : QObject(owner), m_trash(trash) { owner->installEventFilter(this); }
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* w = static_cast<QWidget*>(watched);
        w->removeEventFilter(this);
        QCoreApplication::sendEvent(w, event);
        w->installEventFilter(this);
        QPainter p(w);
        p.setRenderHint(QPainter::Antialiasing);
        QColor outline = pal().borderStrong;
        if (m_trash && w->isEnabled()) {
          outline = pal().error;
          outline.setAlphaF(0.4);
        }
        strokeRounded(p, QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, outline, 1);
        return true;
      }

     private:
      bool m_trash;
    };
    new CapsuleOutline(button, button == m_emptyTrash);
    row->addWidget(button);
  }
  return header;
}

QWidget* SettingsView::makeSectionList() {
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("sectionList"));
  auto* layout = new QVBoxLayout(list);
  layout->setSpacing(2);
  for (Section section : allSections()) {
    auto* entry = new SectionEntry(section, [this, section] { return m_section == section; }, [this] { return m_compact; });
    connect(entry, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
    layout->addWidget(entry);
  }
  layout->addStretch(1);
  return list;
}

void SettingsView::relayoutList() {
  const int pad = m_compact ? 6 : 8;
  m_list->layout()->setContentsMargins(pad, pad, pad, pad);
  m_list->setFixedWidth(m_compact ? 48 : 196);
  for (auto* entry : m_list->findChildren<SectionEntry*>()) {
    entry->setToolTip(m_compact ? entry->objectName() : QString());
    entry->update();
  }
}

void SettingsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = SettingsLogic::isCompact(width());
  if (compact == m_compact && m_list->width() > 0 && m_list->minimumWidth() > 0) return;
  m_compact = compact;
  relayoutList();
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  consumeRequestedSection();
  if (!m_detail) showSection();
}

void SettingsView::consumeRequestedSection() {
  const auto& request = m_model.settingsSection.get();
  if (!request) return;
  const auto section = sectionFromTitle(*request);
  if (!section) return;
  selectSection(*section);
  m_model.settingsSection.set(std::nullopt);
}

void SettingsView::selectSection(Section section) {
  if (section == m_section && m_detail) return;
  m_section = section;
  showSection();
}

void SettingsView::emptyEffectiveTrash() {
  if (auto* trash = qobject_cast<TrashSection*>(m_detail)) trash->emptyTrash(trash->shownType());
}

void SettingsView::showSection() {
  QWidget* content = nullptr;
  switch (m_section) {
    case Section::account:
      if (auto* session = m_model.services().find<QuorvaneSession>()) {
        UsageView::Hooks hooks;
        SettingsService& settings = m_model.settingsService();
        hooks.defaultModelName = [&settings] { return settings.storedDefaultModel(); };
        hooks.selectDefaultModel = [this, &settings](const QString& id) {
          settings.setStoredDefaultModel(id);
          m_model.persistChange(Persist::AppMeta{});
        };
        hooks.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        content = new AccountPageView(*session, std::move(hooks));
      } else {
        content = pagePlaceholder(QStringLiteral("The account service is not available."));
      }
      break;
    case Section::general: content = SettingsSections::makeGeneralSection(m_model); break;
    case Section::whatsNew:
      content = new WhatsNewView(m_places.releaseNotes ? m_places.releaseNotes() : std::vector<ReleaseNote>{});
      break;
    case Section::appearance: content = SettingsSections::makeAppearanceSection(m_model); break;
    case Section::trash: {
      auto* trash = new TrashSection(m_model, trashFilter);
      connect(trash, &TrashSection::typePicked, this, [this] { refreshTrashButton(); });
      content = trash;
      break;
    }
    case Section::mcp:
      content = makeMCPSettingsPage(m_model);
      break;
    case Section::advanced: content = SettingsSections::makeAdvancedSection(m_model); break;
    case Section::shortcuts: content = SettingsSections::makeShortcutsSection(); break;
    case Section::about: content = SettingsSections::makeAboutSection(m_places.siteBase); break;
  }
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(content);
  if (m_section != Section::trash) layout->addStretch(1);
  m_detail = content;
  delete m_scroll->takeWidget();
  m_scroll->setWidget(page);
  m_refresh->setVisible(m_section == Section::account);
  m_emptyTrash->setVisible(m_section == Section::trash);
  for (auto* entry : m_list->findChildren<SectionEntry*>()) entry->update();
}

}  // namespace Wendrift
