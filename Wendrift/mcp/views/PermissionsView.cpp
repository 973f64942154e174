#include "mcp/views/PermissionsView.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

#include "connections/GlowDot.h"
#include "database/service/ConnectionsService.h"
#include "mcp/ConnectionPermissions.h"
#include "mcp/views/PermissionsTablesModel.h"
#include "mcp/views/SegControl.h"
#include "model/AppModel.h"
#include "records/ConnectionHealth.h"
#include "schema/SchemaStore.h"
#include "schema/views/SchemaSearchField.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using namespace PermissionsRules;

namespace {

constexpr int kPermRowHeight = 56;
constexpr int kPermListMaxHeight = 520;

const Palette& permPalette() { return ThemeHolder::shared().palette.get(); }
double permScale() { return ThemeHolder::shared().fontScale.get(); }
QColor permHighlight() { return ThemeHolder::shared().highlightColor(&Palette::accent); }
QColor permTint(double light, double dark) {
  return permPalette().tint(light, dark);
}

QLabel* permText(const QString& text, double size, QFont::Weight weight, QColor Palette::*colour, QWidget* parent,
                 bool wrap = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  const auto restyle = [label, size, weight, colour] {
    label->setFont(systemFont(size * permScale(), weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, permPalette().*colour);
    label->setPalette(p);
  };
  // Styled now as well: the page is built after the theme has settled.
  restyle();
  onThemeChange(label, restyle);
  return label;
}

// A card: radius 12, the light / dark tint 0.03 / 0.02, a `panelBorder` outline.
class PermCard : public QWidget {
 public:
  explicit PermCard(QWidget* parent) : QWidget(parent) { onThemeChange(this, [this] { update(); }); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(shape, 12), permTint(0.03, 0.02));
    strokeRounded(painter, shape, 12, permPalette().panelBorder, 1);
  }
};

// The introductory note: the info symbol beside its text, on the highlight colour at 0.07 with a
// 1-point outline of it at 0.5, radius 9.
class PermIntroNote : public QWidget {
 public:
  PermIntroNote(QLabel* text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(9);
    m_icon = new QWidget(this);
    const int side = int(std::ceil(symbolSide(12)));
    m_icon->setFixedSize(side, side + 1);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    text->setParent(this);
    row->addWidget(text, 1, Qt::AlignTop);
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = permHighlight();
    fill.setAlphaF(0.07f);
    painter.fillPath(roundedPath(shape, 9), fill);
    QColor line = permHighlight();
    line.setAlphaF(0.5f);
    strokeRounded(painter, shape, 9, line, 1);
    // One point of space above the symbol.
    const QRectF box = QRectF(m_icon->geometry()).adjusted(0, 1, 0, 0);
    paintSymbol(painter, box, QStringLiteral("info.circle.fill"), symbolSide(12), permHighlight());
  }

 private:
  QWidget* m_icon = nullptr;
};

// The 27-point square with a symbol in the highlight colour on its faint tint.
class PermIcon : public QWidget {
 public:
  PermIcon(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
    setFixedSize(27, 27);
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = permHighlight();
    fill.setAlphaF(0.07f);
    painter.fillPath(roundedPath(QRectF(rect()), 7), fill);
    paintSymbol(painter, QRectF(rect()), m_symbol, symbolSide(12), permHighlight());
  }

 private:
  QString m_symbol;
};

QWidget* permRule(QWidget* parent, double light, double dark) {
  auto* rule = new QWidget(parent);
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  const auto restyle = [rule, light, dark] {
    QPalette p = rule->palette();
    p.setColor(QPalette::Window, permTint(light, dark));
    rule->setPalette(p);
  };
  restyle();
  onThemeChange(rule, restyle);
  return rule;
}

// "TITLE ———— subtitle".
QWidget* sectionHeader(const QString& title, QLabel** subtitle, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(9);
  layout->addWidget(new SectionHeader(title, permPalette().textFaint2, row));
  layout->addWidget(permRule(row, 0.075, 0.05), 1, Qt::AlignVCenter);
  *subtitle = permText(QString(), 10.5, QFont::Normal, &Palette::textFaint2, row);
  layout->addWidget(*subtitle);
  return row;
}

// A plain text button in the highlight colour ("Clear filters", "Load schema").
class PermLinkButton : public QAbstractButton {
 public:
  PermLinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    const auto restyle = [this] {
      setFont(systemFont(11.5 * permScale(), QFont::DemiBold));
      updateGeometry();
      update();
    };
    restyle();
    onThemeChange(this, restyle);
  }
  QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(4, 4); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(permHighlight());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

// One chip of the level filter.
class PermFilterChip : public QAbstractButton {
 public:
  PermFilterChip(PermFilter filter, QWidget* parent) : QAbstractButton(parent), m_filter(filter) {
    setText(permFilterLabel(filter));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    const auto restyle = [this] {
      setFont(systemFont(10.5 * permScale(), QFont::DemiBold));
      updateGeometry();
      update();
    };
    restyle();
    onThemeChange(this, restyle);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 18, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = permPalette();
    QColor colour = palette.textMuted;
    if (m_filter == PermFilter::automatic) colour = palette.onlineDot;
    if (m_filter == PermFilter::ask) colour = palette.amber;
    if (m_filter == PermFilter::deny) colour = palette.error;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      QColor fill = colour;
      fill.setAlphaF(0.16f);
      QColor line = colour;
      line.setAlphaF(0.5f);
      const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      painter.fillPath(roundedPath(shape, 6), fill);
      strokeRounded(painter, shape, 6, line, 1);
    }
    painter.setPen(isChecked() ? colour : palette.textFaint);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  PermFilter m_filter;
};

// The strip behind the filter chips: `inputBgDark`, radius 8, a faint outline.
class PermStrip : public QWidget {
 public:
  explicit PermStrip(QWidget* parent) : QWidget(parent) { onThemeChange(this, [this] { update(); }); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(shape, 8), permPalette().inputBgDark);
    strokeRounded(painter, shape, 8, permTint(0.105, 0.07), 1);
  }
};

// The connection chip of the header: health dot, name, "PG", chevron.
class PermConnectionChip : public QAbstractButton {
 public:
  explicit PermConnectionChip(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    const auto restyle = [this] {
      setFont(systemFont(12 * permScale(), QFont::DemiBold));
      updateGeometry();
      update();
    };
    restyle();
    onThemeChange(this, restyle);
  }
  QColor dot;
  bool chosen = false;
  QSize sizeHint() const override {
    return {11 + 7 + 8 + fontMetrics().horizontalAdvance(text()) + (chosen ? 8 + 26 : 0) + 8 + 10 + 11, 32};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& palette = permPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(shape, 8), permTint(0.06, 0.04));
    strokeRounded(painter, shape, 8, palette.panelBorder, 1);
    double x = 11;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(QRectF(x, height() / 2.0 - 3.5, 7, 7));
    x += 15;
    painter.setPen(palette.textHi);
    painter.setFont(font());
    const int nameWidth = fontMetrics().horizontalAdvance(text());
    painter.drawText(QRectF(x, 0, nameWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += nameWidth + 8;
    if (chosen) {
      QFont badge = systemFont(9 * permScale(), QFont::Bold);
      painter.setFont(badge);
      const QRectF pill(x, height() / 2.0 - 8, 26, 16);
      painter.fillPath(roundedPath(pill, 4), permTint(0.09, 0.06));
      painter.setPen(palette.textMuted2);
      painter.drawText(pill, Qt::AlignCenter, QStringLiteral("PG"));
      x += 34;
    }
    paintSymbol(painter, QRectF(x, 0, 10, height()), QStringLiteral("chevron.down"), symbolSide(8), palette.textFaint2);
  }
};

// The rows of the table list: symbol, name and counts, the level control at the right.
class PermTableDelegate : public QStyledItemDelegate {
 public:
  PermTableDelegate(PermissionsView& view, QObject* parent) : QStyledItemDelegate(parent), m_view(view) {}

  static SegControl::Look look() {
    return {{std::nullopt, ToolPermission::automatic, ToolPermission::ask, ToolPermission::deny},
            QStringLiteral("Default"),
            {}};
  }
  static QPoint segOrigin(const QRect& row) {
    const QSize strip = SegControl::stripSize(SegControl::labels(look()), SegControl::segmentFont());
    return {row.right() - 14 - strip.width() + 1, row.top() + (row.height() - strip.height()) / 2};
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kPermRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Palette& palette = permPalette();
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.row() > 0) painter->fillRect(QRect(row.left(), row.top(), row.width(), 1), permTint(0.0825, 0.055));
    paintSymbol(*painter, QRectF(row.left() + 14, row.top(), 14, row.height()), QStringLiteral("tablecells"),
                symbolSide(12), permHighlight());
    const QPoint seg = segOrigin(row);
    const int textLeft = row.left() + 14 + 14 + 11;
    const QRect textRect(textLeft, row.top() + 11, seg.x() - 8 - textLeft, row.height() - 22);
    const QFont nameFont = ThemeHolder::shared().monoFont(13, QFont::Medium);
    const QFont countFont = systemFont(11 * permScale());
    painter->setFont(nameFont);
    painter->setPen(palette.textHi);
    const QFontMetrics nameMetrics(nameFont);
    painter->drawText(QRect(textRect.left(), textRect.top(), textRect.width(), nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width()));
    painter->setFont(countFont);
    painter->setPen(palette.textMuted2);
    painter->drawText(QRect(textRect.left(), textRect.top() + nameMetrics.height() + 2, textRect.width(),
                            QFontMetrics(countFont).height()),
                      Qt::AlignLeft | Qt::AlignVCenter, index.data(PermissionsTablesModel::countsRole).toString());
    painter->restore();
    SegControl::paint(*painter, seg, look(), PermissionsTablesModel::levelOf(index), SegControl::segmentFont());
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const int hit = SegControl::hit(SegControl::labels(look()), SegControl::segmentFont(),
                                    mouse->position().toPoint() - segOrigin(option.rect));
    if (hit < 0) return false;
    m_view.pickTableLevel(index.row(), look().options[hit]);
    return true;
  }

 private:
  PermissionsView& m_view;
};

QWidget* centredStack(QWidget* card, std::initializer_list<QWidget*> items, int spacing, int vertical, int horizontal) {
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(horizontal, vertical, horizontal, vertical);
  column->setSpacing(spacing);
  for (QWidget* item : items) {
    auto* label = qobject_cast<QLabel*>(item);
    if (!label || !label->wordWrap()) {
      column->addWidget(item, 0, Qt::AlignHCenter);
      continue;
    }
    // A wrapping text takes the width it may have (up to its maximum) and wraps only beyond it;
    // centred by the stretches on either side.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(label, 100);
    row->addStretch(1);
    column->addLayout(row);
  }
  return card;
}

}  // namespace

PermissionsView::PermissionsView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  page->addWidget(headerBar());
  page->addWidget(permRule(this, 0.0825, 0.055));

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* canvas = new QWidget(scroll);
  auto* canvasRow = new QHBoxLayout(canvas);
  canvasRow->setContentsMargins(28, 20, 28, 34);
  auto* content = new QWidget(canvas);
  content->setMaximumWidth(620);
  canvasRow->addStretch(1);
  canvasRow->addWidget(content, 100);
  canvasRow->addStretch(1);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll->setWidget(canvas);
  page->addWidget(scroll, 1);

  // Introductory note.
  auto* intro = permText(QStringLiteral("Control what the assistant can do and read on this connection. It only runs "
                                        "read-only queries — never writes, updates, or deletes."),
                         11.5, QFont::Normal, &Palette::textMuted2, content, true);
  column->addWidget(new PermIntroNote(intro, content));
  column->addSpacing(22);

  // Tools.
  column->addWidget(sectionHeader(QStringLiteral("Allowed tools"), &m_toolsSubtitle, content));
  column->addSpacing(10);
  column->addWidget(toolsCard(content));
  column->addSpacing(30);

  // Table access.
  column->addWidget(sectionHeader(QStringLiteral("Table access"), &m_tablesSubtitle, content));
  column->addSpacing(10);
  column->addWidget(tableAccess(content));
  column->addStretch(1);

  connectActions();
  followChanges();

  // First appearance: the active profile's default connection.
  if (const std::optional<Connection> initial = m_model.defaultConnection(m_model.activeProfile()))
    m_conn = initial->id;
  loadSchemaIfNeeded(false);
  refresh();
}

// The header bar: the title and the connection chip.
QWidget* PermissionsView::headerBar() {
  auto* header = new QWidget(this);
  header->setFixedHeight(48);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 0, 16, 0);
  headerRow->setSpacing(9);
  headerRow->addWidget(new PermIcon(QStringLiteral("checkmark.shield"), header));
  headerRow->addWidget(permText(QStringLiteral("Permissions"), 15, QFont::DemiBold, &Palette::textHi, header));
  headerRow->addStretch(1);
  auto* chip = new PermConnectionChip(header);
  m_chip = chip;
  m_chipName = nullptr;
  headerRow->addWidget(chip);
  return header;
}

// "Allowed tools": a row per tool with its permission control.
QWidget* PermissionsView::toolsCard(QWidget* content) {
  auto* tools = new PermCard(content);
  auto* toolsColumn = new QVBoxLayout(tools);
  toolsColumn->setContentsMargins(0, 0, 0, 0);
  toolsColumn->setSpacing(0);
  static const QHash<QString, QString> kToolSymbols = {{"readEditor", "doc.text"},
                                                       {"writeEditor", "square.and.pencil"},
                                                       {"accessSchema", "list.bullet.rectangle"},
                                                       {"runQueries", "play.fill"}};
  for (const ToolMeta& meta : toolMetas()) {
    if (!m_toolControls.isEmpty()) toolsColumn->addWidget(permRule(tools, 0.0825, 0.055));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new PermIcon(kToolSymbols.value(meta.key), tools));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(permText(meta.name, 13, QFont::DemiBold, &Palette::textHi, tools));
    texts->addWidget(permText(meta.desc, 11, QFont::Normal, &Palette::textMuted2, tools));
    row->addLayout(texts, 1);
    row->addSpacing(8);
    const bool threeWay = meta.key == QLatin1String("writeEditor");
    SegControl::Look look{threeWay ? SegControl::Options{ToolPermission::automatic, ToolPermission::ask, ToolPermission::deny}
                                   : SegControl::Options{ToolPermission::automatic, ToolPermission::deny},
                          QStringLiteral("Inherit"),
                          {}};
    if (!threeWay) look.overrides.insert(ToolPermission::automatic, QStringLiteral("Allow"));
    auto* control = new SegControl(look, [this, key = meta.key](std::optional<ToolPermission> level) {
      if (level) setToolPermission(m_model.permissionsByConnection, m_model, *level, key, m_conn);
    }, tools);
    row->addWidget(control);
    toolsColumn->addLayout(row);
    m_toolControls.append({meta.key, control});
  }
  return tools;
}

// "Table access": off while queries are not allowed, else the default, the filter and the tables.
QWidget* PermissionsView::tableAccess(QWidget* content) {
  m_tablesStack = new QStackedWidget(content);
  QLabel* offHint = permText(QStringLiteral("Allow the agent to run queries to enable table-level access control."),
                             11.5, QFont::Normal, &Palette::textFaint2, m_tablesStack, true);
  offHint->setMaximumWidth(340);
  m_offCard = centredStack(
      new PermCard(m_tablesStack),
      {permText(QStringLiteral("Table access is off"), 12.5, QFont::DemiBold, &Palette::textMuted2, m_tablesStack),
       offHint},
      7, 30, 20);
  m_tablesStack->addWidget(m_offCard);
  m_accessBody = new QWidget(m_tablesStack);
  auto* body = new QVBoxLayout(m_accessBody);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(10);
  body->addWidget(tableDefaultCard());
  body->addWidget(tableFilterBar());
  body->addWidget(tableList());
  m_tablesStack->addWidget(m_accessBody);
  return m_tablesStack;
}

QWidget* PermissionsView::tableDefaultCard() {
  auto* defaultCard = new PermCard(m_accessBody);
  auto* defaultRow = new QHBoxLayout(defaultCard);
  defaultRow->setContentsMargins(14, 12, 14, 12);
  defaultRow->setSpacing(12);
  defaultRow->addWidget(new PermIcon(QStringLiteral("slider.horizontal.3"), defaultCard));
  auto* defaultTexts = new QVBoxLayout;
  defaultTexts->setSpacing(2);
  defaultTexts->addWidget(permText(QStringLiteral("Default for every table"), 13, QFont::DemiBold, &Palette::textHi, defaultCard));
  defaultTexts->addWidget(permText(QStringLiteral("Applies to tables without their own rule"), 11, QFont::Normal,
                                   &Palette::textMuted2, defaultCard));
  defaultRow->addLayout(defaultTexts, 1);
  m_defaultControl = new SegControl(
      {{ToolPermission::automatic, ToolPermission::ask, ToolPermission::deny}, QStringLiteral("Inherit"), {}},
      [this](std::optional<ToolPermission> level) {
        if (level) setTableDefaultPermission(m_model.permissionsByConnection, m_model, *level, m_conn);
      },
      defaultCard);
  defaultRow->addWidget(m_defaultControl);
  return defaultCard;
}

QWidget* PermissionsView::tableFilterBar() {
  m_filterBar = new QWidget(m_accessBody);
  auto* filterRow = new QHBoxLayout(m_filterBar);
  filterRow->setContentsMargins(0, 0, 0, 0);
  filterRow->setSpacing(10);
  m_filter = new SchemaSearchField(QStringLiteral("Filter tables by name"), m_filterBar);
  filterRow->addWidget(m_filter, 1);
  auto* strip = new PermStrip(m_filterBar);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(2, 2, 2, 2);
  stripRow->setSpacing(3);
  for (const PermFilter filter : kAllPermFilters) {
    auto* chipButton = new PermFilterChip(filter, strip);
    stripRow->addWidget(chipButton);
    m_chips.append({filter, chipButton});
    connect(chipButton, &QAbstractButton::clicked, this, [this, filter] { setPermFilter(filter); });
  }
  filterRow->addWidget(strip);
  return m_filterBar;
}

// The tables, or what stands in for them: no match, or the schema still to load.
QWidget* PermissionsView::tableList() {
  m_listStack = new QStackedWidget(m_accessBody);
  auto* listCard = new PermCard(m_listStack);
  auto* listLayout = new QVBoxLayout(listCard);
  listLayout->setContentsMargins(1, 1, 1, 1);
  m_tables = new PermissionsTablesModel(this);
  m_list = new QListView(listCard);
  m_list->setModel(m_tables);
  m_list->setItemDelegate(new PermTableDelegate(*this, m_list));
  m_list->setUniformItemSizes(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setMouseTracking(true);
  listLayout->addWidget(m_list);
  m_listStack->addWidget(listCard);
  auto* clear = new PermLinkButton(QStringLiteral("Clear filters"), m_listStack);
  connect(clear, &QAbstractButton::clicked, this, [this] {
    m_filter->clear();
    setPermFilter(PermFilter::all);
  });
  m_noMatch = centredStack(
      new PermCard(m_listStack),
      {permText(QStringLiteral("No tables match"), 12.5, QFont::DemiBold, &Palette::textMuted2, m_listStack), clear}, 7,
      26, 20);
  m_listStack->addWidget(m_noMatch);
  m_tablesMessage = permText(QString(), 11.5, QFont::Normal, &Palette::textFaint2, m_listStack, true);
  m_tablesMessage->setAlignment(Qt::AlignHCenter);
  m_tablesMessage->setMaximumWidth(360);
  auto* load = new PermLinkButton(QStringLiteral("Load schema"), m_listStack);
  m_loadSchema = load;
  connect(load, &QAbstractButton::clicked, this, [this] { loadSchemaIfNeeded(true); });
  m_schemaCard = centredStack(new PermCard(m_listStack), {m_tablesMessage, load}, 8, 26, 20);
  m_listStack->addWidget(m_schemaCard);
  return m_listStack;
}

void PermissionsView::connectActions() {
  connect(m_chip, &QAbstractButton::clicked, this, [this] {
    QMenu menu(this);
    for (const Connection& connection : m_model.connectionsService().connections.get()) {
      QAction* action = menu.addAction(connection.name);
      action->setCheckable(true);
      action->setChecked(connection.id == m_conn);
      connect(action, &QAction::triggered, this, [this, id = connection.id] { setConnection(id); });
    }
    menu.exec(m_chip->mapToGlobal(QPoint(0, m_chip->height())));
  });
  connect(m_filter, &QLineEdit::textChanged, this, [this] { refresh(); });
}

void PermissionsView::followChanges() {
  const auto later = [this] { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); };
  m_model.permissionsByConnection.subscribe(this, later);
  m_model.connectionsService().connections.subscribe(this, later);
  m_model.connectionsService().healthByConnection.subscribe(this, later);
  m_model.schemaStore().subscribeSchemaByConnection(this, later);
  m_model.schemaStore().schemaLoading.subscribe(this, later);
  onThemeChange(this, [this] { refresh(); });
}

PermissionsView::~PermissionsView() = default;

ConnectionPermissions PermissionsView::permissions() const {
  return storedPermissions(m_model.permissionsByConnection, m_conn);
}

void PermissionsView::setConnection(const QString& connectionID) {
  if (connectionID == m_conn) return;
  m_conn = connectionID;
  m_permFilter = PermFilter::all;
  {
    const QSignalBlocker quiet(m_filter);
    m_filter->clear();
  }
  loadSchemaIfNeeded(false);
  refresh();
}

void PermissionsView::setTableFilter(const QString& text) { m_filter->setText(text); }

void PermissionsView::setPermFilter(PermFilter filter) {
  m_permFilter = filter;
  refresh();
}

void PermissionsView::loadSchemaIfNeeded(bool force) {
  SchemaStore& schemas = m_model.schemaStore();
  if (!force && (!schemas.schemaByConnection()->value(m_conn).isEmpty() || schemas.schemaLoading->contains(m_conn)))
    return;
  for (const Connection& connection : m_model.connectionsService().connections.get()) {
    if (connection.id != m_conn) continue;
    schemas.loadSchema(connection, force);
    return;
  }
}

SegControl* PermissionsView::toolControl(const QString& key) const {
  for (const auto& [toolKey, control] : m_toolControls)
    if (toolKey == key) return control;
  return nullptr;
}

QString PermissionsView::tablesState() const {
  if (m_tablesStack->currentWidget() == m_offCard) return QStringLiteral("off");
  if (m_listStack->currentWidget() == m_noMatch) return QStringLiteral("noMatch");
  if (m_listStack->currentWidget() == m_schemaCard) return QStringLiteral("schema");
  return QStringLiteral("list");
}

void PermissionsView::pickTableLevel(int row, std::optional<ToolPermission> option) {
  const std::optional<QString> table = m_tables->tableName(row);
  if (!table) return;
  setTableAccess(m_model.permissionsByConnection, m_model, option, *table, m_conn);
}

void PermissionsView::refresh() {
  const ConnectionPermissions rules = permissions();
  const QList<Connection>& connections = m_model.connectionsService().connections.get();
  const auto chosen = std::find_if(connections.cbegin(), connections.cend(),
                                   [&](const Connection& connection) { return connection.id == m_conn; });
  auto* chip = static_cast<PermConnectionChip*>(m_chip);
  chip->chosen = chosen != connections.cend();
  chip->setText(chip->chosen ? chosen->name : QStringLiteral("No connection"));
  const auto health = m_model.connectionsService().healthByConnection->constFind(m_conn);
  const std::optional<ConnectionHealth> known =
      health == m_model.connectionsService().healthByConnection->cend() ? std::nullopt
                                                                        : std::optional<ConnectionHealth>(*health);
  chip->dot = healthDotColor(permPalette(), known);
  chip->updateGeometry();
  chip->update();

  m_toolsSubtitle->setText(allowedLabel(rules));
  for (const auto& [key, control] : m_toolControls) {
    const ToolPermission level = toolLevel(rules, key);
    const bool threeWay = key == QLatin1String("writeEditor");
    control->setCurrent(threeWay ? level : (level == ToolPermission::deny ? ToolPermission::deny : ToolPermission::automatic));
    const bool blocked = isBlocked(rules, key);
    control->setEnabled(!blocked);
    control->setToolTip(blocked ? QStringLiteral("Run queries needs schema access — allow Inspect schema to enable it.")
                                : QString());
    auto* dim = static_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
    if (!dim) {
      dim = new QGraphicsOpacityEffect(control);
      control->setGraphicsEffect(dim);
    }
    dim->setOpacity(blocked ? 0.5 : 1.0);
  }

  const bool off = rules.level(QStringLiteral("runQueries")) == ToolPermission::deny ||
                   rules.level(QStringLiteral("accessSchema")) == ToolPermission::deny;
  const QList<SchemaTable> tables = m_model.schemaStore().schemaByConnection()->value(m_conn);
  const bool filtering = isFiltering(m_filter->text(), m_permFilter);
  const QList<int> rows = filteredRows(tables, m_filter->text(), m_permFilter, rules);
  const std::optional<QString> subtitle = tableCountLabel(tables, rows.size(), filtering, rules);
  m_tablesSubtitle->setText(subtitle.value_or(QString()));
  m_tablesSubtitle->setVisible(subtitle.has_value());
  m_tablesStack->setCurrentWidget(off ? m_offCard : m_accessBody);
  m_defaultControl->setCurrent(rules.tableDefault);
  for (const auto& [filter, chipButton] : m_chips) chipButton->setChecked(filter == m_permFilter);
  m_filterBar->setVisible(!tables.isEmpty());
  m_tables->setContent(tables, rows, rules);
  if (tables.isEmpty()) {
    m_listStack->setCurrentWidget(m_schemaCard);
    const bool loading = m_model.schemaStore().schemaLoading->contains(m_conn);
    m_tablesMessage->setText(loading ? QStringLiteral("Loading schema…")
                             : m_conn.isEmpty()
                                 ? QStringLiteral("Select a connection.")
                                 : QStringLiteral("Your schema is empty or hasn't loaded yet. Table permissions appear "
                                                  "once it loads — until then the default above applies."));
    m_loadSchema->setVisible(!loading && chosen != connections.cend());
  } else if (rows.isEmpty()) {
    m_listStack->setCurrentWidget(m_noMatch);
  } else {
    m_listStack->setCurrentWidget(m_list->parentWidget());
  }
  const int listHeight = std::min<int>(int(rows.size()) * kPermRowHeight + 2, kPermListMaxHeight);
  m_list->parentWidget()->setFixedHeight(std::max(listHeight, kPermRowHeight + 2));
  m_listStack->setFixedHeight(m_listStack->currentWidget()->sizeHint().height() > 0 &&
                                      m_listStack->currentWidget() != m_list->parentWidget()
                                  ? m_listStack->currentWidget()->sizeHint().height()
                                  : m_list->parentWidget()->height());
}

}  // namespace Wendrift
