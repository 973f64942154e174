#include "settings/views/SettingsSections.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>

#include "backup/BackupService.h"
#include "model/AppModel.h"
#include "model/AppearanceService.h"
#include "sync/SyncService.h"
#include "notifications/NotificationPermission.h"
#include "settings/BackupRequests.h"
#include "settings/views/SettingsBlocks.h"
#include "settings/views/SettingsLogic.h"
#include "settings/views/ShortcutCatalog.h"
#include "ui/AssistantQueryTimeoutSlider.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/PillButton.h"
#include "ui/ScrollingColumn.h"
#include "ui/StepSliders.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::SettingsSections {

namespace {

using namespace SettingsBlocks;
using namespace SettingsLogic;

// The colour at `alpha` of its own opacity: palette slots such as `border` are translucent.
QColor sectionsAlpha(QColor color, double alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

// A section stacked from groups 22 apart, rebuilt once per turn after any value it watches
// changes (never inside a handler of one of its own widgets).
class RebuildingSection : public QWidget {
 public:
  explicit RebuildingSection(std::function<void(QVBoxLayout*)> build) : m_build(std::move(build)) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(22);
    rebuild();
  }
  template <class O>
  void watch(O& observable) {
    observable.subscribe(this, [this] { schedule(); });
  }
  void schedule() {
    KitTiming::nextTurnOnce(this, m_queued, [this] { rebuild(); });
  }

 private:
  void rebuild() {
    clearLayout(m_layout);
    m_build(m_layout);
    m_layout->addStretch(1);
  }
  QVBoxLayout* m_layout;
  std::function<void(QVBoxLayout*)> m_build;
  bool m_queued = false;
};

QWidget* padded(QWidget* content, int vertical) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, vertical, 0, vertical);
  layout->addWidget(content);
  return box;
}

QWidget* vstack(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* w : widgets) layout->addWidget(w);
  return box;
}

// ---- General ----

QWidget* permissionNotice() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("notificationPermissionNotice"));
  row->setMinimumHeight(52);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(10);
  auto* icon = new QLabel;
  const auto paintIcon = [icon] {
    icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), symbolSide(12), pal().amber,
                                 icon->devicePixelRatioF()));
  };
  paintIcon();
  onThemeChange(icon, paintIcon);
  layout->addWidget(icon, 0, Qt::AlignVCenter);
  QLabel* caption = label(QStringLiteral("No notification service answers on this desktop, so banners won't appear."),
                          11, QFont::Normal, &Palette::textMuted2);
  caption->setWordWrap(true);
  layout->addWidget(vstack({label(QStringLiteral("Desktop notifications unavailable"), 12.5, QFont::Medium, &Palette::textHi),
                            caption},
                           2),
                    1);
  return row;
}

QWidget* importExportRows(AppModel& model) {
  auto* card = new SettingsCard;
  BackupRequests* requests = model.services().find<BackupRequests>();
  const auto row = [](const QString& title, const QString& caption, std::function<void()> action,
                      const QString& button = QString()) {
    auto* r = new QWidget;
    auto* layout = new QHBoxLayout(r);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->addWidget(rowLabel(title, caption), 1);
    layout->addSpacing(8);
    layout->addWidget(pillButton(button.isEmpty() ? title : button, [] { return pal().textMid; },
                                 [] { return pal().borderStrong; }, std::move(action)),
                      0, Qt::AlignVCenter);
    return r;
  };
  QWidget* import = row(QStringLiteral("Import"),
                        QStringLiteral("Import Profiles, with their Editors & Chats, from a file. Always additive — "
                                       "nothing existing is replaced."),
                        [&model, requests] {
                          model.service<BackupService>().backupImportError.set(std::nullopt);
                          if (requests && requests->beginBackupImport) requests->beginBackupImport();
                        });
  // A row with the sentence of its last failure under it, when there is one.
  const auto withError = [](QWidget* r, const std::optional<QString>& error, const QString& name) -> QWidget* {
    if (!error) return r;
    QLabel* text = label(*error, 11.5, QFont::Normal, &Palette::error);
    text->setObjectName(name);
    text->setWordWrap(true);
    auto* both = new QWidget;
    auto* layout = new QVBoxLayout(both);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(0);
    layout->addWidget(r);
    layout->addWidget(text);
    return both;
  };
  card->addRow(withError(import, model.service<BackupService>().backupImportError.get(), QStringLiteral("backupImportError")));
  card->addRow(row(QStringLiteral("Export"),
                   QStringLiteral("Export Profiles — with their Editors & optionally Chats — to a file. Query results "
                                  "aren't included."),
                   [requests] {
                     if (requests && requests->presentExportSheet) requests->presentExportSheet();
                   }));
  if (SyncService* sync = model.services().find<SyncService>()) {
    const QString folder = sync->folderInUse.get();
    QWidget* choose = row(QStringLiteral("Sync folder"),
                          folder.isEmpty() ? QStringLiteral("Keep this library in step with other computers through a "
                                                            "folder they all reach. Off.")
                                           : QStringLiteral("Syncing through %1.").arg(folder),
                          [sync] {
                            sync->folderError.set(std::nullopt);
                            sync->chooseSyncFolder();
                          },
                          QStringLiteral("Choose Folder\u2026"));
    card->addRow(withError(choose, sync->folderError.get(), QStringLiteral("syncFolderError")));
  }
  return card;
}

// ---- Appearance ----

// A palette drawn as a miniature window: sidebar, title line, bar chart, two lines.
void paintThemePreview(QPainter& p, const QRectF& r, const Palette& palette) {
  const bool light = palette.isLight;
  const auto tone = [light](double l, double d) { return light ? QColor(0, 0, 0, int(l * 255)) : QColor(255, 255, 255, int(d * 255)); };
  const QColor faint = tone(0.11, 0.10), mid = tone(0.15, 0.14), strong = tone(0.26, 0.24);
  const double k = r.width() / 200.0;
  p.save();
  p.translate(r.topLeft());
  p.scale(k, k);
  p.fillRect(QRectF(0, 0, 200, 132), palette.bodyBg);
  p.fillRect(QRectF(0, 0, 50, 132), palette.sidebarBg);
  p.fillRect(QRectF(49, 0, 1, 132), palette.border);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(palette.textGhost);
    p.drawEllipse(QRectF(7 + i * 8, 8, 5, 5));
  }
  p.fillPath(roundedPath(QRectF(7, 22, 36, 8), 4), palette.accent);
  const double widths[] = {36, 40, 30};
  for (int i = 0; i < 3; ++i) p.fillPath(roundedPath(QRectF(7, 36 + i * 14, widths[i], 8), 4), mid);
  p.fillPath(roundedPath(QRectF(60, 10, 70, 9), 4), strong);
  p.setBrush(palette.accent);
  p.drawEllipse(QRectF(183, 11, 7, 7));
  const double heights[] = {0.42, 0.70, 0.54, 0.90, 0.62, 0.78};
  for (int i = 0; i < 6; ++i) {
    QColor c = i == 3 ? palette.successText : palette.accent;
    if (i % 2 == 0) c.setAlphaF(0.55);
    const double h = 40 * heights[i];
    p.fillPath(roundedPath(QRectF(60 + i * 11, 27 + 40 - h, 7, h), 2), c);
  }
  p.fillPath(roundedPath(QRectF(60, 75, 130, 6), 3), faint);
  p.fillPath(roundedPath(QRectF(60, 89, 90, 6), 3), faint);
  p.restore();
}

class ThemeCard : public QAbstractButton {
 public:
  ThemeCard(const Palette& palette, bool selected) : m_palette(palette), m_selected(selected) {
    setObjectName(palette.id);
    setProperty("selected", selected);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(122);
    setMaximumWidth(150);
    setFixedHeight(6 + 66 + 7 + 18 + 3 + 6);
    onThemeChange(this, [this] { update(); });
  }
  bool selected() const { return m_selected; }
  void setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    setProperty("selected", selected);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = ThemeHolder::shared().highlightColor();
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_selected) p.fillPath(roundedPath(card, 12), sectionsAlpha(highlight, 0.1));
    strokeRounded(p, card, 12, m_selected ? highlight : pal().borderStrong, m_selected ? 2 : 1);
    p.drawPixmap(QPointF((width() - 100) / 2.0, 6), previewPixmap(devicePixelRatioF()));
    p.setFont(systemFont(12.5 * scale(), QFont::DemiBold));
    p.setPen(pal().textHi);
    p.drawText(QRectF(3, 6 + 66 + 7, width() - 6, 18), Qt::AlignCenter, m_palette.name);
  }

 private:
  // The preview shows the card's own palette, whatever the current one, so a theme change (which
  // builds the cards anew) draws it from the cache.
  QPixmap previewPixmap(qreal dpr) const {
    const auto rgba = [](const QColor& c) { return QString::number(c.rgba(), 16); };
    const QString key = QStringLiteral("settings-theme-preview:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                            .arg(m_palette.id, QString::number(dpr), rgba(m_palette.accent), rgba(m_palette.bodyBg),
                                 rgba(m_palette.border), rgba(m_palette.sidebarBg), rgba(m_palette.successText),
                                 rgba(m_palette.textGhost), m_palette.isLight ? QStringLiteral("l") : QStringLiteral("d"));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    const QRectF preview(0, 0, 100, 66);
    pixmap = QPixmap((preview.size() * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.save();
    p.setClipPath(roundedPath(preview, 8));
    paintThemePreview(p, preview, m_palette);
    p.restore();
    strokeRounded(p, preview, 8, m_palette.border, 1);
    p.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
  }

  Palette m_palette;
  bool m_selected;
};

// The theme cards in as many columns as fit (each 122 to 150 wide, 12 apart, rows 14 apart),
// laid out again at every width.
class ThemeGrid : public QWidget {
 public:
  explicit ThemeGrid(QList<ThemeCard*> cards) : m_cards(std::move(cards)) {
    for (ThemeCard* card : m_cards) card->setParent(this);
    setMaximumWidth(640);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int columns = themeGridColumns(width);
    const int rows = int((m_cards.size() + columns - 1) / columns);
    return 4 + rows * cardHeight() + std::max(0, rows - 1) * 14;
  }
  QSize sizeHint() const override { return {640, heightForWidth(640)}; }
  QSize minimumSizeHint() const override { return {122, heightForWidth(122)}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int columns = themeGridColumns(width());
    const double cell = std::min(150.0, (width() - (columns - 1) * 12.0) / columns);
    for (int i = 0; i < m_cards.size(); ++i) {
      const int row = i / columns;
      const int column = i % columns;
      m_cards[i]->setGeometry(int(column * (cell + 12)), 4 + row * (cardHeight() + 14), int(cell), cardHeight());
    }
  }

 private:
  int cardHeight() const { return m_cards.isEmpty() ? 0 : m_cards.first()->height(); }
  QList<ThemeCard*> m_cards;
};

QWidget* themeGrid(AppModel& model) {
  QList<ThemeCard*> cards;
  for (const Palette& palette : Palette::all()) {
    auto* card = new ThemeCard(palette, model.settingsService().themeID.get() == palette.id);
    const QString id = palette.id;
    QObject::connect(card, &QAbstractButton::clicked, card, [&model, id] { model.service<AppearanceService>().applyTheme(id); });
    // A theme change moves the mark in place: the section is not built again for it.
    model.settingsService().themeID.subscribe(card, [card, &model, id] {
      card->setSelected(model.settingsService().themeID.get() == id);
    });
    cards.append(card);
  }
  return new ThemeGrid(cards);
}

class ModeOption : public QAbstractButton {
 public:
  ModeOption(QString text, std::function<QColor()> dot, bool selected)
      : m_dot(std::move(dot)), m_selected(selected) {
    setText(text);
    setObjectName(text);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
    onThemeChange(this, [this] { updateGeometry(); update(); });
  }
  QSize sizeHint() const override {
    const QFontMetricsF m(systemFont(12.5 * scale(), QFont::Medium));
    return {int(12 + 14 + 7 + m.horizontalAdvance(text()) + 12 + 1), 34};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = ThemeHolder::shared().highlightColor();
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.fillPath(roundedPath(box, 9), m_selected ? sectionsAlpha(highlight, 0.1) : pal().inputBg);
    strokeRounded(p, box, 9, m_selected ? highlight : pal().borderStrong, m_selected ? 2 : 1);
    const QRectF dot(12, (height() - 14) / 2.0, 14, 14);
    p.setPen(QPen(pal().borderStrong, 0.5));
    p.setBrush(m_dot());
    p.drawEllipse(dot);
    p.setFont(systemFont(12.5 * scale(), QFont::Medium));
    p.setPen(pal().textHi);
    p.drawText(QRectF(12 + 14 + 7, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  std::function<QColor()> m_dot;
  bool m_selected;
};

class Swatch : public QAbstractButton {
 public:
  Swatch(std::uint32_t hex, bool selected) : m_hex(hex), m_selected(selected) {
    setObjectName(swatchTooltip(hex));
    setToolTip(swatchTooltip(hex));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(34, 34);
  }
  bool selected() const { return m_selected; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = colorFromHex(m_hex);
    const QRectF disc(4, 4, 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(disc);
    if (!m_selected) return;
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disc.adjusted(-3, -3, 3, 3));
    paintSymbol(p, disc, QStringLiteral("checkmark"), symbolSide(11), swatchCheckColor(m_hex));
  }

 private:
  std::uint32_t m_hex;
  bool m_selected;
};

QWidget* accentRow(AppModel& model) {
  SettingsService& settings = model.settingsService();
  const HighlightColorMode mode = settings.highlightColorMode.get();
  auto* modes = new QWidget;
  auto* modeLayout = new QHBoxLayout(modes);
  modeLayout->setContentsMargins(0, 0, 0, 0);
  modeLayout->setSpacing(8);
  const std::pair<const char*, HighlightColorMode> options[] = {
      {"Profile", HighlightColorMode::profile}, {"Theme", HighlightColorMode::theme}, {"Custom", HighlightColorMode::fixed}};
  for (const auto& [text, m] : options) {
    const HighlightColorMode optionMode = m;
    auto dot = [&model, optionMode]() -> QColor {
      switch (optionMode) {
        case HighlightColorMode::profile: return colorFromHex(model.activeProfile().accentHex);
        case HighlightColorMode::theme: return pal().accent;
        case HighlightColorMode::fixed: return colorFromHex(model.settingsService().highlightColorHex.get());
      }
      return {};
    };
    auto* option = new ModeOption(QString::fromLatin1(text), dot, mode == optionMode);
    QObject::connect(option, &QAbstractButton::clicked, option,
                     [&model, optionMode] { model.service<AppearanceService>().setHighlightColorMode(optionMode); });
    modeLayout->addWidget(option);
  }
  modeLayout->addStretch(1);
  auto* row = vstack({label(QStringLiteral("Accent color"), 13, QFont::Medium, &Palette::textHi), modes}, 12);
  if (mode == HighlightColorMode::fixed) {
    auto* swatches = new QWidget;
    auto* swatchLayout = new QHBoxLayout(swatches);
    swatchLayout->setContentsMargins(0, 2, 0, 0);
    swatchLayout->setSpacing(6);
    for (std::uint32_t hex : fixedHighlightColors()) {
      auto* swatch = new Swatch(hex, settings.highlightColorHex.get() == hex);
      QObject::connect(swatch, &QAbstractButton::clicked, swatch, [&model, hex] { model.service<AppearanceService>().setHighlightColorHex(hex); });
      swatchLayout->addWidget(swatch);
    }
    swatchLayout->addStretch(1);
    static_cast<QVBoxLayout*>(row->layout())->addWidget(swatches);
  }
  return row;
}

void buildAppearance(AppModel& model, QVBoxLayout* layout) {
  SettingsService& settings = model.settingsService();
  auto* look = new SettingsCard;
  look->addRow(padded(vstack({label(QStringLiteral("Theme"), 13, QFont::Medium, &Palette::textHi), themeGrid(model)}, 10), 12));
  look->addRow(padded(accentRow(model), 12));
  look->addRow(padded(vstack({label(QStringLiteral("Text size"), 13, QFont::Medium, &Palette::textHi),
                              new FontSizeSlider(Binding<int>{[&settings] { return settings.fontSizeStep.get(); },
                                                               [&model](const int& step) { model.service<AppearanceService>().setFontSizeStepIndex(step); }},
                                                 5)},
                             10),
                      12));
  layout->addWidget(settingsGroup(QStringLiteral("Appearance"), look));

  auto* notebook = new SettingsCard;
  notebook->addRow(padded(vstack({label(QStringLiteral("Notebook density"), 13, QFont::Medium, &Palette::textHi),
                                  new NotebookDensitySlider(Binding<int>{
                                      [&settings] { return settings.notebookDensity.get(); },
                                      [&settings](const int& step) { settings.setNotebookDensity(step); }})},
                                 10),
                          12));
  notebook->addRow(toggleRow(QStringLiteral("Notebook navigator"),
                             QStringLiteral("Show the hover jump control (top/bottom, next/previous cell) on the right edge."),
                             settings.notebookNavigatorEnabled.get(), [&model](bool on) {
                               auto& navigator = model.settingsService().notebookNavigatorEnabled;
                               if (navigator.get() == on) return;
                               navigator.set(on);
                               model.persistChange(Persist::AppMeta{});
                             }));
  layout->addWidget(settingsGroup(QStringLiteral("Notebook"), notebook));
}

// ---- Advanced ----

void buildAdvanced(AppModel& model, QVBoxLayout* layout) {
  SettingsService& settings = model.settingsService();
  ConnectionsService& connections = model.connectionsService();
  SchemaRefreshService& schema = model.schemaRefreshService();
  ResultsService& results = model.resultsService();

  auto* db = new SettingsCard;
  db->addRow(stepperRow(QStringLiteral("Connection timeout"),
                        QStringLiteral("Give up if a database doesn't respond within this many seconds"),
                        connectTimeoutOptions(), settings.connectTimeout.get(),
                        QStringLiteral("%1s").arg(settings.connectTimeout.get()),
                        [&connections](std::int64_t v) { connections.setConnectTimeout(int(v)); }));
  db->addRow(toggleRow(QStringLiteral("Health checks"),
                       QStringLiteral("Probe each connection periodically to show a live status of its health."),
                       settings.healthCheckEnabled.get(), [&connections](bool on) { connections.setHealthCheckEnabled(on); }));
  if (settings.healthCheckEnabled.get()) {
    db->addAttached(intervalChips(healthCheckIntervalOptions(), settings.healthCheckInterval.get(),
                                  [&connections](std::int64_t v) { connections.setHealthCheckInterval(int(v)); }));
  }
  db->addRow(toggleRow(QStringLiteral("Auto schema refresh"),
                       QStringLiteral("Refresh connection schemas in the background so the browser and assistant stay up "
                                      "to date."),
                       settings.schemaRefreshEnabled.get(), [&schema](bool on) { schema.setSchemaRefreshEnabled(on); }));
  if (settings.schemaRefreshEnabled.get()) {
    db->addAttached(intervalChips(schemaRefreshIntervalOptions(), settings.schemaRefreshInterval.get(),
                                  [&schema](std::int64_t v) { schema.setSchemaRefreshInterval(int(v)); }));
  }
  layout->addWidget(settingsGroup(QStringLiteral("Database connections"), db));

  auto* storage = new SettingsCard;
  storage->addRow(toggleRow(QStringLiteral("Default persistence"),
                            QStringLiteral("Keep every editor’s results across app restarts by default. Each editor can "
                                           "override this."),
                            settings.persistResultsToDisk.get(),
                            [&results](bool on) { results.setPersistResultsToDisk(on, true); }));
  const std::int64_t memory = settings.duckdbMemoryLimitBytes.get();
  storage->addRow(stepperRow(QStringLiteral("Local memory limit"),
                             QStringLiteral("Cap the memory query results can use. Over the limit, idle tabs are freed "
                                            "and results spill to disk. “No limit” allows up to a quarter of RAM."),
                             memoryLimitOptions(), wholeGiB(memory), memoryLimitText(memory),
                             [&results](std::int64_t gib) { results.setDuckDBMemoryLimit(int(gib)); }));
  const std::int64_t temp = settings.duckdbTempLimitBytes.get();
  storage->addRow(stepperRow(QStringLiteral("Local temp-spill limit"),
                             QStringLiteral("Cap the temp disk a query may spill to past the memory limit. Larger spills "
                                            "fail cleanly."),
                             tempLimitOptions(), wholeGiB(temp), tempLimitText(temp),
                             [&results](std::int64_t gib) { results.setDuckDBTempLimit(int(gib)); }));
  layout->addWidget(settingsGroup(QStringLiteral("Results & storage"), storage));

  auto* timeout = new SettingsCard;
  timeout->addRow(toggleRow(QStringLiteral("Limit query runtime"),
                            QStringLiteral("Stop any assistant query that runs past the budget below. Your own runs aren’t "
                                           "affected."),
                            settings.assistantQueryTimeoutEnabled.get(),
                            [&model](bool on) { model.setAssistantQueryTimeoutEnabled(on); }));
  if (settings.assistantQueryTimeoutEnabled.get()) {
    auto* slider = new AssistantQueryTimeoutSlider(
        settings.assistantQueryTimeout.get(), [&model](std::int64_t v) { model.setAssistantQueryTimeout(int(v)); },
        assistantTimeoutSteps());
    timeout->addAttached(padded(slider, 3));
  }
  layout->addWidget(settingsGroup(QStringLiteral("Assistant query timeout"), timeout));
}

// ---- Shortcuts ----

QWidget* shortcutRow(const ShortcutCatalog::Item& item) {
  auto* row = new QWidget;
  row->setFixedHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(label(item.action, 12.5, QFont::Normal, &Palette::textHi));
  layout->addStretch(1);
  layout->addSpacing(12);
  QLabel* badge = monoLabel(item.keys(), 11.5, QFont::Medium, &Palette::textMid);
  badge->setObjectName(item.action);
  badge->setFixedHeight(24);
  badge->setContentsMargins(8, 0, 8, 0);
  badge->setAlignment(Qt::AlignCenter);
  frameAsInput(badge, 6);
  layout->addWidget(badge, 0, Qt::AlignVCenter);
  return row;
}

// ---- About ----

QWidget* linkRow(const AboutLink& link) {
  class LinkButton : public QAbstractButton {
   public:
    using QAbstractButton::QAbstractButton;

   protected:
    void paintEvent(QPaintEvent*) override {}
  };
  auto* row = new LinkButton;
  row->setObjectName(link.title);
  row->setCursor(Qt::PointingHandCursor);
  row->setFixedHeight(link.caption ? 56 : 46);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  QWidget* text = rowLabel(link.title, link.caption);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(text, 1);
  layout->addSpacing(8);
  auto* arrow = new QLabel;
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  const auto paintArrow = [arrow] {
    arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.up.right"), symbolSide(11), pal().textFaint,
                                  arrow->devicePixelRatioF()));
  };
  paintArrow();
  onThemeChange(arrow, paintArrow);
  layout->addWidget(arrow);
  const QUrl url = link.url;
  QObject::connect(row, &QAbstractButton::clicked, row, [url] {
    if (url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
  });
  return row;
}

}  // namespace

QWidget* makeGeneralSection(AppModel& model) {
  NotificationPermission& permission = model.service<NotificationPermission>();
  auto* section = new RebuildingSection([&model, &permission](QVBoxLayout* layout) {
    SettingsService& settings = model.settingsService();
    auto* card = new SettingsCard;
    card->addRow(toggleRow(QStringLiteral("Enable"), QStringLiteral("Receive desktop notifications from Wendrift."),
                           settings.osNotificationsEnabled.get(),
                           [&permission](bool on) { permission.setOSNotificationsEnabled(on); }));
    if (settings.osNotificationsEnabled.get() && permission.osNotificationState.get() == OSNotificationState::denied)
      card->addRow(permissionNotice());
    layout->addWidget(settingsGroup(QStringLiteral("Notifications"), card));
    layout->addWidget(settingsGroup(QStringLiteral("Import / Export"), importExportRows(model)));
  });
  section->watch(model.settingsService().osNotificationsEnabled);
  section->watch(permission.osNotificationState);
  section->watch(model.service<BackupService>().backupImportError);
  if (SyncService* sync = model.services().find<SyncService>()) {
    section->watch(sync->folderInUse);
    section->watch(sync->folderError);
  }
  // The reading when the section comes on screen: the user may have changed the desktop meanwhile.
  permission.refreshOSNotificationState();
  return section;
}

QWidget* makeAppearanceSection(AppModel& model) {
  auto* section = new RebuildingSection([&model](QVBoxLayout* layout) { buildAppearance(model, layout); });
  SettingsService& s = model.settingsService();
  section->watch(s.highlightColorMode);
  section->watch(s.highlightColorHex);
  section->watch(s.fontSizeStep);
  section->watch(s.notebookDensity);
  section->watch(s.notebookNavigatorEnabled);
  section->watch(model.profiles);
  section->watch(model.activeProfileID);
  return section;
}

QWidget* makeAdvancedSection(AppModel& model) {
  auto* section = new RebuildingSection([&model](QVBoxLayout* layout) { buildAdvanced(model, layout); });
  SettingsService& s = model.settingsService();
  section->watch(s.connectTimeout);
  section->watch(s.healthCheckEnabled);
  section->watch(s.healthCheckInterval);
  section->watch(s.schemaRefreshEnabled);
  section->watch(s.schemaRefreshInterval);
  section->watch(s.persistResultsToDisk);
  section->watch(s.duckdbMemoryLimitBytes);
  section->watch(s.duckdbTempLimitBytes);
  section->watch(s.assistantQueryTimeoutEnabled);
  section->watch(s.assistantQueryTimeout);
  return section;
}

QWidget* makeShortcutsSection() {
  return new RebuildingSection([](QVBoxLayout* layout) {
    for (const ShortcutCatalog::Group& group : ShortcutCatalog::groups()) {
      auto* card = new SettingsCard;
      for (const auto& item : group.items) card->addRow(shortcutRow(item));
      layout->addWidget(settingsGroup(group.title, card));
    }
  });
}

QWidget* makeAboutSection(const QUrl& siteBase) {
  return new RebuildingSection([siteBase](QVBoxLayout* layout) {
    auto* header = new SettingsCard;
    auto* row = new QWidget;
    row->setFixedHeight(60);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(14);
    auto* icon = new QLabel;
    icon->setFixedSize(46, 46);
    icon->setPixmap(QGuiApplication::windowIcon().pixmap(QSize(46, 46)));
    rowLayout->addWidget(icon);
    QLabel* version = label(versionText(QCoreApplication::applicationVersion()), 11.5, QFont::Normal, &Palette::textMuted2);
    version->setObjectName(QStringLiteral("version"));
    rowLayout->addWidget(vstack({label(QStringLiteral("Wendrift"), 16, QFont::Bold, &Palette::textHi), version}, 3));
    rowLayout->addStretch(1);
    header->addRow(row);
    layout->addWidget(header);
    const auto group = [layout](const QString& title, const QList<AboutLink>& links) {
      if (links.isEmpty()) return;
      auto* card = new SettingsCard;
      for (const AboutLink& link : links) card->addRow(linkRow(link));
      layout->addWidget(settingsGroup(title, card));
    };
    group(QStringLiteral("Wendrift"), siteLinks(siteBase));
    group(QStringLiteral("Legal"), legalLinks(siteBase));
  });
}

}  // namespace Wendrift::SettingsSections
