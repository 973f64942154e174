#include "parameters/views/OptionPickerPopup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <chrono>

#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "parameters/views/ParamFormParts.h"
#include "parameters/views/ParameterViewRules.h"
#include "parameters/views/PickerParts.h"
#include "ui/DisabledHelpTracker.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/LoadingDots.h"
#include "ui/PopupAnchor.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace Rules = ParameterViewRules;
using ParamFormParts::Look;
using ParamFormParts::PaintedButton;

namespace {

constexpr std::chrono::milliseconds kSearchDebounce{150};
constexpr int kRowHeight = 32;

// Coroutines take their arguments by value: the model may go while they wait.
WendriftKit::Task<void> loadFirstPage(QPointer<OptionPageModel> model, OptionSource source, QString search,
                                      std::uint64_t generation) {
  if (source.refresh) co_await source.refresh();
  if (!model || model->generation() != generation) co_return;
  const std::int64_t total = co_await source.count(search);
  if (!model || model->generation() != generation) co_return;
  const QStringList page = co_await source.page(search, 0, Rules::kPickerPageSize);
  if (model) model->applyFirstPage(generation, total, page);
}

WendriftKit::Task<void> loadNextPage(QPointer<OptionPageModel> model, OptionSource source, QString search,
                                     std::int64_t offset, std::uint64_t generation) {
  const QStringList page = co_await source.page(search, offset, Rules::kPickerPageSize);
  if (model) model->applyNextPage(generation, page);
}

WendriftKit::Task<void> selectAllTask(OptionSource source, QString search, std::int64_t total,
                                      Binding<QStringList> selection) {
  const QStringList all = co_await source.page(search, 0, std::max<std::int64_t>(total, 1));
  selection.set(all);
}

// One option row: the check box in multi mode, the value in the mono font, the check mark on the
// single pick, on the highlight tint while picked in single mode.
class OptionRowDelegate : public QStyledItemDelegate {
 public:
  OptionRowDelegate(const OptionPickerPopup* picker, bool multi, QObject* parent)
      : QStyledItemDelegate(parent), m_picker(picker), m_multi(multi) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(0, kRowHeight + 1); }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ThemeHolder& theme = ThemeHolder::shared();
    const QString value = index.data(Qt::DisplayRole).toString();
    const bool selected = m_picker->isSelected(value);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -1);
    if (selected && !m_multi) {
      QColor tint = theme.highlightColor();
      tint.setAlphaF(0.12);
      painter->fillPath(roundedPath(row, 8), tint);
    }
    double x = row.left() + 9;
    if (m_multi) {
      ParamFormParts::paintCheckBox(*painter, QRectF(x, row.center().y() - 8, 16, 16), selected);
      x += 16 + 10;
    }
    double right = row.right() - 9;
    if (selected && !m_multi) {
      const double side = symbolSide(11);
      paintSymbol(*painter, QRectF(right - side, row.center().y() - side / 2, side, side), QStringLiteral("checkmark"),
                  side, theme.highlightColor());
      right -= side + 8;
    }
    const QFont font = theme.monoFont(12.5);
    painter->setFont(font);
    painter->setPen(theme.palette->textHi);
    const QRectF text(x, row.top(), std::max(0.0, right - x), row.height());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetricsF(font).elidedText(value, Qt::ElideRight, text.width()));
    painter->restore();
  }

 private:
  const OptionPickerPopup* m_picker;
  bool m_multi;
};

}  // namespace

OptionSource OptionSource::forParameter(AppModel& model, const QString& tabID, const DocumentParameter& param,
                                        bool autoLoad) {
  // The service outlives every popup of the model's windows.
  ParametersService* service = &model.parametersService();
  OptionSource source;
  if (autoLoad) source.refresh = [service, tabID, param] { return service->refreshParameterOptionsIfStale(tabID, param); };
  source.count = [service, tabID, param](QString search) { return service->parameterOptionsCount(tabID, param, search); };
  source.page = [service, tabID, param](QString search, std::int64_t offset, std::int64_t limit) {
    return service->parameterOptionsPage(tabID, param, search, offset, limit);
  };
  return source;
}

OptionPageModel::OptionPageModel(OptionSource source, WendriftKit::Clock& clock, QObject* parent)
    : QAbstractListModel(parent), m_source(std::move(source)), m_debounce(clock, kSearchDebounce) {}

OptionPageModel::~OptionPageModel() = default;

int OptionPageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_items.size()); }

QVariant OptionPageModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_items.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return m_items[index.row()];
  return {};
}

bool OptionPageModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !m_loading && !m_items.isEmpty() && m_items.size() < m_total;
}

void OptionPageModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  setLoading(true);
  m_next.emplace(loadNextPage(QPointer<OptionPageModel>(this), m_source, m_search, m_items.size(), m_generation));
}

void OptionPageModel::setSearch(const QString& search) {
  if (search == m_search) return;
  m_search = search;
  reloadFirstPage();
}

void OptionPageModel::reloadFirstPage() {
  // A new generation at once: whatever is still loading for the old text is dropped on arrival.
  const std::uint64_t generation = ++m_generation;
  m_first.reset();
  QPointer<OptionPageModel> self(this);
  m_debounce.schedule([self, generation] {
    if (!self || self->m_generation != generation) return;
    self->setLoading(true);
    self->m_first.emplace(loadFirstPage(self, self->m_source, self->m_search, generation));
  });
}

void OptionPageModel::applyFirstPage(std::uint64_t generation, std::int64_t total, const QStringList& page) {
  if (generation != m_generation) return;
  beginResetModel();
  m_total = total;
  m_items = page;
  endResetModel();
  setLoading(false);
}

void OptionPageModel::applyNextPage(std::uint64_t generation, const QStringList& page) {
  if (generation != m_generation) {
    // The newer first load owns the spinner once its wait is over.
    if (!m_first || !m_first->isRunning()) setLoading(false);
    return;
  }
  if (!page.isEmpty()) {
    beginInsertRows({}, int(m_items.size()), int(m_items.size() + page.size() - 1));
    m_items.append(page);
    endInsertRows();
  }
  setLoading(false);
}

void OptionPageModel::setLoading(bool loading) {
  m_loading = loading;
  Q_EMIT stateChanged();
}

OptionPickerPopup::OptionPickerPopup(OptionSource source, Options options, Binding<QStringList> selection,
                                     std::function<void()> onPick, QWidget* parent)
    : QWidget(parent), m_options(options), m_selection(std::move(selection)), m_onPick(std::move(onPick)) {
  m_pages = new OptionPageModel(std::move(source), KitTiming::clock(), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  PickerParts::SearchRow::Options searchOptions;
  searchOptions.placeholder = QStringLiteral("Search");
  searchOptions.glassColor = [] { return ThemeHolder::shared().palette->textFaint2; };
  m_search = new PickerParts::SearchRow(searchOptions, [this](const QString& text) { m_pages->setSearch(text); }, this);
  m_spinner = new LoadingDots(ThemeHolder::shared().palette->textFaint2, m_search);
  m_spinner->hide();
  m_search->layout()->addWidget(m_spinner);
  column->addWidget(m_search);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));
  if (options.multi) {
    auto* bulk = new QWidget(this);
    auto* row = new QHBoxLayout(bulk);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_all = new PaintedButton(
        [this] {
          Look look;
          look.text = QStringLiteral("All");
          look.fontSize = 11;
          look.weight = QFont::Medium;
          look.height = 30;
          look.foreground = m_all && m_all->isEnabled() ? ThemeHolder::shared().highlightColor()
                                                        : ThemeHolder::shared().palette->textFaint2;
          return look;
        },
        bulk);
    m_none = new PaintedButton(
        [] {
          Look look;
          look.text = QStringLiteral("None");
          look.fontSize = 11;
          look.weight = QFont::Medium;
          look.height = 30;
          look.foreground = ThemeHolder::shared().palette->textMuted;
          return look;
        },
        bulk);
    m_all->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_none->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_all, &QAbstractButton::clicked, this, [this] { selectAllMatching(); });
    connect(m_none, &QAbstractButton::clicked, this, [this] { selectNone(); });
    row->addWidget(m_all, 1);
    row->addWidget(m_none, 1);
    new DisabledHelpTracker(m_all, QString());
    column->addWidget(bulk);
    column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));
  }
  m_list = new QListView(this);
  m_list->setModel(m_pages);
  m_list->setItemDelegate(new OptionRowDelegate(this, options.multi, m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSpacing(0);
  m_list->setUniformItemSizes(true);
  m_list->setContentsMargins(5, 5, 5, 5);
  m_list->setMouseTracking(true);
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setAutoFillBackground(false);
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setMaximumHeight(240);
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { pickOption(index.data().toString()); });
  column->addWidget(m_list);
  m_footer = new QLabel(this);
  m_footer->setAlignment(Qt::AlignCenter);
  column->addWidget(m_footer);
  connect(m_pages, &OptionPageModel::stateChanged, this, [this] { refresh(); });
  connect(m_pages, &QAbstractItemModel::modelReset, this, [this] { refresh(); });
  connect(m_pages, &QAbstractItemModel::rowsInserted, this, [this] { refresh(); });
  onThemeChange(this, [this] { refresh(); });
  refresh();
  m_pages->reloadFirstPage();
  KitTiming::nextTurn(this, [this] { m_search->entry()->setFocus(Qt::OtherFocusReason); });
}

bool OptionPickerPopup::isSelected(const QString& value) const {
  const QStringList selection = m_selection.get();
  if (m_options.multi) return selection.contains(value);
  return !selection.isEmpty() && selection.first() == value;
}

void OptionPickerPopup::pickOption(const QString& value) {
  m_selection.set(Rules::pickedSelection(m_selection.get(), value, m_options.multi));
  m_list->viewport()->update();
  if (!m_options.multi && m_onPick) m_onPick();
}

void OptionPickerPopup::selectAllMatching() {
  if (!Rules::selectAllEnabled(m_pages->totalCount())) return;
  // Not held: a select-all still running when the popup closes writes the selection when it ends.
  (void)WendriftKit::spawn(selectAllTask(m_pages->source(), m_pages->search(), m_pages->totalCount(), m_selection),
                           [](std::exception_ptr) {});
  // The rows follow the written selection once it arrives.
  QPointer<QWidget> viewport(m_list->viewport());
  KitTiming::nextTurn(this, [viewport] {
    if (viewport) viewport->update();
  });
}

void OptionPickerPopup::selectNone() {
  m_selection.set({});
  m_list->viewport()->update();
}

QString OptionPickerPopup::emptyText() const {
  return Rules::pickerEmptyText(m_pages->search(), m_options.autoLoad, m_options.optionSource);
}

QString OptionPickerPopup::footerText() const {
  switch (Rules::pickerFooter(m_pages->loading(), m_pages->items().size(), m_pages->totalCount())) {
    case Rules::PickerFooter::emptyText: return emptyText();
    case Rules::PickerFooter::counter:
      return QStringLiteral("%1 of %2").arg(m_pages->items().size()).arg(m_pages->totalCount());
    default: return {};
  }
}

void OptionPickerPopup::refresh() {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Rules::PickerFooter footer = Rules::pickerFooter(m_pages->loading(), m_pages->items().size(), m_pages->totalCount());
  m_spinner->setVisible(m_pages->loading());
  m_footer->setText(footerText());
  const double size = footer == Rules::PickerFooter::emptyText ? 11.5 : 10.5;
  m_footer->setFont(systemFont(size * theme.fontScale.get()));
  m_footer->setStyleSheet(QStringLiteral("color: %1;").arg(theme.palette->textFaint2.name()));
  const int pad = footer == Rules::PickerFooter::emptyText ? 16 : footer == Rules::PickerFooter::counter ? 6 : 8;
  m_footer->setContentsMargins(0, pad, 0, pad);
  m_footer->setVisible(footer != Rules::PickerFooter::nothing);
  if (footer == Rules::PickerFooter::bigSpinner || footer == Rules::PickerFooter::spinner) m_footer->setText(QStringLiteral("\u2026"));
  m_list->setVisible(!m_pages->items().isEmpty());
  const int rows = int(m_pages->items().size());
  m_list->setFixedHeight(std::min(240, rows * (kRowHeight + 1) + 10));
  if (m_all) {
    const std::int64_t total = m_pages->totalCount();
    m_all->setEnabled(Rules::selectAllEnabled(total));
    m_all->setToolTip(m_all->isEnabled() ? QStringLiteral("Select all %1").arg(total) : QString());
    if (auto* help = m_all->findChild<DisabledHelpTracker*>()) {
      help->setReason(total > Rules::kSelectAllLimit
                          ? QStringLiteral("Greater than ") + QString::number(Rules::kSelectAllLimit) + QStringLiteral(" options")
                          : QString());
    }
    m_all->update();
  }
  m_list->viewport()->update();
}

PopupAnchor* attachOptionPicker(QWidget* trigger, WendriftKit::Observable<bool>& open, double width,
                                std::function<QWidget*()> build) {
  return customPopup(trigger, open, width, std::move(build));
}

}  // namespace Wendrift
