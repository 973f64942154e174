#include "shell/GlobalSearchPalette.h"

#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "ui/theme/KitFont.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr int kRowHeight = 34;
constexpr int kRowGap = 1;
constexpr int kListPadding = 6;
constexpr int kListMaxHeight = 340;

QString trimmedQuery(const QString& query) {
  qsizetype start = 0;
  qsizetype end = query.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (start < end && blank(query[start])) ++start;
  while (end > start && blank(query[end - 1])) --end;
  return query.mid(start, end - start);
}

bool isTurkic(const QLocale& locale) {
  return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
}

QString untitled(const QString& title) { return title.isEmpty() ? QStringLiteral("Untitled") : title; }

// Draws one hit row: icon, title, the CURRENT badge, and the profile tag at the right.
class HitDelegate : public QStyledItemDelegate {
 public:
  HitDelegate(const GlobalSearchPalette& palette, QObject* parent) : QStyledItemDelegate(parent), m_palette(palette) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {GlobalSearchPalette::kWidth - 2 * kListPadding, kRowHeight + kRowGap};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& holder = ThemeHolder::shared();
    const Palette& colours = holder.palette.get();
    const double scale = holder.fontScale.get();
    const bool selected = index.row() == m_palette.effectiveSelection();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -kRowGap);
    if (selected) {
      QPainterPath shape;
      shape.addRoundedRect(row, 7, 7);
      painter->fillPath(shape, colours.isLight ? QColor(0, 0, 0, int(0.12 * 255)) : QColor(255, 255, 255, int(0.08 * 255)));
    }
    double x = row.left() + 10;
    const double mid = row.center().y();
    const bool notebook = index.data(GlobalSearchHitModel::kindRole).toInt() == int(TabKind::notebook);
    paintSymbol(*painter, QRectF(x, mid - 9, 18, 18), notebook ? QStringLiteral("note.text") : QStringLiteral("curlybraces"),
                symbolSide(12), selected ? colours.textHi : colours.textMuted);
    x += 18 + 10;

    // The profile tag takes its width from the right; the title gets what is left.
    const QFont tagFont = systemFont(11 * scale);
    const QString profileName = index.data(GlobalSearchHitModel::profileNameRole).toString();
    const double tagTextWidth = QFontMetricsF(tagFont).horizontalAdvance(profileName);
    const double tagLeft = row.right() - 10 - tagTextWidth - 5 - 6;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgb(index.data(GlobalSearchHitModel::accentRole).toUInt() | 0xFF000000u));
    painter->drawEllipse(QRectF(tagLeft, mid - 3, 6, 6));
    painter->setFont(tagFont);
    painter->setPen(colours.textMuted);
    painter->drawText(QRectF(tagLeft + 11, row.top(), tagTextWidth + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      profileName);

    const bool current = index.data(GlobalSearchHitModel::currentRole).toBool();
    const QFont badgeFont = holder.monoFont(8, QFont::Bold);
    const QString badge = QStringLiteral("CURRENT");
    const double badgeWidth = current ? QFontMetricsF(badgeFont).horizontalAdvance(badge) + 8 + 10 : 0;
    const QFont titleFont = systemFont(13 * scale, QFont::Medium);
    const double titleRoom = std::max(0.0, tagLeft - 8 - badgeWidth - x);
    const QString title = QFontMetricsF(titleFont).elidedText(index.data(GlobalSearchHitModel::titleRole).toString(),
                                                              Qt::ElideRight, titleRoom);
    painter->setFont(titleFont);
    painter->setPen(selected ? colours.textHi : colours.textBody);
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    painter->drawText(QRectF(x, row.top(), titleRoom + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    if (current) {
      const QRectF capsule(x + titleWidth + 10, mid - 7, badgeWidth - 10, 14);
      QPainterPath shape;
      shape.addRoundedRect(capsule, 7, 7);
      painter->fillPath(shape, colours.isLight ? QColor(0, 0, 0, int(0.09 * 255)) : QColor(255, 255, 255, int(0.06 * 255)));
      painter->setFont(badgeFont);
      painter->setPen(colours.textFaint2);
      painter->drawText(capsule, Qt::AlignCenter, badge);
    }
    painter->restore();
  }

 private:
  const GlobalSearchPalette& m_palette;
};

}  // namespace

QString searchFoldedText(const QString& text, const QLocale& locale) {
  const QString composed = text.normalized(QString::NormalizationForm_C);
  if (composed.isEmpty()) return composed;
  const uint32_t options = isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  // Full folding grows a text by at most three times (ß → ss, ŉ → ʼn and the like).
  QString folded(composed.size() * 3, Qt::Uninitialized);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                                       reinterpret_cast<const UChar*>(composed.constData()), int32_t(composed.size()),
                                       options, &status);
  if (U_FAILURE(status)) return composed.toCaseFolded();
  folded.truncate(length);
  return folded;
}

namespace {

// Qt's own scan, many characters at a time.
bool isASCII(QStringView text) { return QtPrivate::isAscii(text); }

// The folded form of a title, kept between keystrokes: normalising and folding every title
// again at each keystroke is most of a search over many non-ASCII titles. The folded form
// depends on the title and on the Turkic choice alone. Main thread only, like the model the
// titles come from; emptied when it grows past what any workspace holds.
const QString& foldedTitle(const QString& title, bool turkic, const QLocale& locale) {
  static QHash<QString, QString> caches[2];
  QHash<QString, QString>& cache = caches[turkic ? 1 : 0];
  if (const auto it = cache.constFind(title); it != cache.cend()) return *it;
  if (cache.size() >= 100000) cache.clear();
  return *cache.insert(title, searchFoldedText(title, locale));
}

// Whether the title holds the folded needle. An ASCII title is its own NFC form and, outside
// the Turkic locales, folds to its ASCII lower case: Qt's case-insensitive search gives the same
// answer without building the folded copy (and an ASCII title never holds a needle that is not).
bool titleMatches(const QString& title, const QString& needle, bool needleIsASCII, bool turkic, const QLocale& locale) {
  if (!turkic && isASCII(title)) return needleIsASCII && title.contains(needle, Qt::CaseInsensitive);
  return foldedTitle(title, turkic, locale).contains(needle);
}

}  // namespace

QList<GlobalSearchHit> globalSearchHits(const AppModel& model, const QString& query, const QLocale& locale) {
  const QString needle = searchFoldedText(trimmedQuery(query), locale);
  const bool needleIsASCII = isASCII(needle);
  const bool turkic = isTurkic(locale);
  const auto& tabsByProfile = model.tabsByProfile.get();
  const auto& documents = model.documentStore().documentsByTab.get();
  // The matches are found first and copied once, into a list of their exact size: growing the
  // list hit by hit moved every copy again.
  std::vector<std::pair<const Profile*, const SessionTab*>> matches;
  for (const Profile& profile : model.profiles.get()) {
    const auto list = tabsByProfile.constFind(profile.id);
    if (list == tabsByProfile.cend()) continue;
    for (const SessionTab& tab : *list) {
      if (tab.kind != TabKind::query && tab.kind != TabKind::notebook) continue;
      if (!needle.isEmpty() && !titleMatches(tab.title, needle, needleIsASCII, turkic, locale)) continue;
      if (tab.kind == TabKind::query) {
        const auto document = documents.constFind(tab.id);
        if (document == documents.cend() || document->cells.isEmpty()) continue;
      }
      matches.emplace_back(&profile, &tab);
    }
  }
  QList<GlobalSearchHit> hits;
  hits.reserve(qsizetype(matches.size()));
  for (const auto& [profile, tab] : matches) hits.append(GlobalSearchHit{*profile, *tab});
  return hits;
}

void GlobalSearchHitModel::setHits(QList<GlobalSearchHit> hits, const QString& currentTabID) {
  beginResetModel();
  m_hits = std::move(hits);
  m_currentTabID = currentTabID;
  endResetModel();
}

int GlobalSearchHitModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_hits.size()); }

QVariant GlobalSearchHitModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const GlobalSearchHit& hit = m_hits[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case titleRole: return untitled(hit.tab.title);
    case kindRole: return int(hit.tab.kind);
    case profileNameRole: return hit.profile.name;
    case accentRole: return uint(hit.profile.accentHex & 0xFFFFFFu);
    case currentRole: return !m_currentTabID.isEmpty() && hit.tab.id == m_currentTabID;
    case tabIDRole: return hit.tab.id;
    default: return {};
  }
}

GlobalSearchPalette::GlobalSearchPalette(AppModel& model, WindowState* window, std::function<void()> dismiss,
                                         QWidget* parent)
    : QWidget(parent), m_model(model), m_window(window), m_dismiss(std::move(dismiss)) {
  setObjectName(QStringLiteral("GlobalSearchPalette"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* searchRow = new QWidget(this);
  searchRow->setFixedHeight(46);
  auto* row = new QHBoxLayout(searchRow);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(8);
  auto* icon = new QLabel(searchRow);
  icon->setObjectName(QStringLiteral("searchIcon"));
  m_field = new QLineEdit(searchRow);
  m_field->setFrame(false);
  m_field->setPlaceholderText(QStringLiteral("Search notebooks and queries…"));
  m_field->installEventFilter(this);
  m_escHint = new QLabel(QStringLiteral("esc"), searchRow);
  m_escHint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(icon);
  row->addWidget(m_field, 1);
  row->addWidget(m_escHint, 0, Qt::AlignVCenter);
  column->addWidget(searchRow);

  m_rule = new QWidget(this);
  m_rule->setFixedHeight(1);
  m_rule->setAutoFillBackground(true);
  column->addWidget(m_rule);

  m_hits = new GlobalSearchHitModel(this);
  m_list = new QListView(this);
  m_list->setModel(m_hits);
  m_list->setItemDelegate(new HitDelegate(*this, m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setUniformItemSizes(true);
  m_list->setMouseTracking(true);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setContentsMargins(kListPadding, kListPadding, kListPadding, kListPadding);
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: %1px; }").arg(kListPadding));
  connect(m_list, &QListView::entered, this, [this](const QModelIndex& index) { setSelected(index.row()); });
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (index.row() < m_hits->hits().size()) open(m_hits->hits()[index.row()]);
  });
  column->addWidget(m_list);

  m_empty = new QLabel(this);
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setContentsMargins(0, 18, 0, 18);
  m_empty->setWordWrap(true);
  column->addWidget(m_empty);

  connect(m_field, &QLineEdit::textChanged, this, [this] {
    m_selected = 0;
    refresh();
  });
  auto follow = [this] { refresh(); };
  model.profiles.subscribe(this, follow);
  model.tabsByProfile.subscribe(this, follow);
  model.activeProfileID.subscribe(this, follow);
  model.activeTabByProfile.subscribe(this, follow);
  model.documentStore().documentsByTab.subscribe(this, follow);
  if (window) window->activeTabByProfile.subscribe(this, follow);
  restyle();
  onThemeChange(this, [this] {
    restyle();
    refresh();
  });
  refresh();
  // Focus once the popup is on screen.
  QMetaObject::invokeMethod(this, [this] { m_field->setFocus(Qt::PopupFocusReason); }, Qt::QueuedConnection);
}

void GlobalSearchPalette::restyle() {
  const auto& holder = ThemeHolder::shared();
  const Palette& colours = holder.palette.get();
  const double scale = holder.fontScale.get();
  auto* icon = findChild<QLabel*>(QStringLiteral("searchIcon"));
  icon->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), symbolSide(13), colours.textFaint2, devicePixelRatioF()));
  m_field->setFont(systemFont(14 * scale));
  QPalette fieldColours = m_field->palette();
  fieldColours.setColor(QPalette::Text, colours.textHi);
  fieldColours.setColor(QPalette::PlaceholderText, colours.textFaint);
  fieldColours.setColor(QPalette::Base, Qt::transparent);
  m_field->setPalette(fieldColours);
  m_escHint->setFont(holder.monoFont(9.5, QFont::DemiBold));
  m_escHint->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %2; border-radius: 4px; padding: 2px 5px;")
                               .arg(colours.textFaint2.name(QColor::HexArgb), colours.panelBorder.name(QColor::HexArgb)));
  QPalette ruleColours = m_rule->palette();
  ruleColours.setColor(QPalette::Window, colours.border);
  m_rule->setPalette(ruleColours);
  m_empty->setFont(systemFont(12 * scale));
  m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(colours.textFaint.name(QColor::HexArgb)));
}

int GlobalSearchPalette::effectiveSelection() const {
  return std::min(m_selected, std::max(int(m_hits->hits().size()) - 1, 0));
}

void GlobalSearchPalette::refresh() {
  const auto current = m_model.activeTabID(m_window);
  m_hits->setHits(globalSearchHits(m_model, m_field->text()), current.value_or(QString()));
  const int count = int(m_hits->hits().size());
  m_list->setVisible(count > 0);
  m_empty->setVisible(count == 0);
  if (count == 0) {
    m_empty->setText(m_field->text().isEmpty()
                         ? QStringLiteral("No notebooks or query editors yet.")
                         : QStringLiteral("No matches for \u201C") + m_field->text() + QStringLiteral("\u201D."));
  } else {
    m_list->setFixedHeight(std::min(kListMaxHeight, count * (kRowHeight + kRowGap) + 2 * kListPadding));
    m_list->scrollTo(m_hits->index(effectiveSelection()));
  }
  if (auto* layout = this->layout()) layout->activate();
  adjustSize();
}

void GlobalSearchPalette::setSelected(int index) {
  const int before = effectiveSelection();
  m_selected = index;
  if (effectiveSelection() != before && !m_hits->hits().isEmpty()) m_list->scrollTo(m_hits->index(effectiveSelection()));
  m_list->viewport()->update();
}

void GlobalSearchPalette::open(const GlobalSearchHit& hit) {
  // Switching to a tab of another profile makes that profile the active one first.
  // A copy: the switch changes the active profile, which rebuilds the hits `hit` lives in.
  const QString tabID = hit.tab.id;
  m_model.switchToTab(tabID);
  if (m_dismiss) m_dismiss();
}

bool GlobalSearchPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_field || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const int last = std::max(int(m_hits->hits().size()) - 1, 0);
  switch (key->key()) {
    case Qt::Key_Down: setSelected(std::min(effectiveSelection() + 1, last)); return true;
    case Qt::Key_Up: setSelected(std::max(effectiveSelection() - 1, 0)); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const int index = effectiveSelection();
      if (index < m_hits->hits().size()) open(m_hits->hits()[index]);
      return true;
    }
    default: return QWidget::eventFilter(watched, event);
  }
}

}  // namespace Wendrift
