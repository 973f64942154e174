#include "parameters/views/TimeZonePickerPopup.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <WendriftKit/TimeZoneRules.h>

#include "parameters/views/PickerParts.h"
#include "parameters/TimeZoneCatalog.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

using PickerParts::PickRow;

namespace {
constexpr qsizetype kBatch = 40;

}  // namespace

TimeZonePickerPopup::TimeZonePickerPopup(QString selected, std::function<void(const QString&)> onPick, QWidget* parent)
    : QWidget(parent), m_selected(std::move(selected)), m_onPick(std::move(onPick)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const PickerParts::SearchRow::Options options{
      .placeholder = tr("Search country, city, zone"), .fontSize = 12.5, .height = 36, .inset = 11};
  m_search = new PickerParts::SearchRow(options, [this](const QString& text) { setSearch(text); }, this);
  column->addWidget(m_search);
  column->addWidget(new PickerParts::Divider(Qt::Horizontal, this));
  const PickerParts::ScrollList list = PickerParts::makeScrollList(this, QMargins(5, 5, 5, 5), 1);
  m_scroll = list.scroll;
  m_scroll->setFixedHeight(300);
  m_list = list.list;
  m_listLayout = list.rows;
  column->addWidget(m_scroll);
  // Near the end of what is built, the next batch of rows.
  connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (value + 2 * m_scroll->viewport()->height() >= m_scroll->verticalScrollBar()->maximum()) buildMore();
  });
  refill();
  // Focus moves to the search on the next turn, once the popup is up.
  KitTiming::nextTurn(this, [this] { m_search->entry()->setFocus(Qt::OtherFocusReason); });
}

void TimeZonePickerPopup::setSearch(const QString& search) {
  if (search == m_query) return;
  m_query = search;
  if (m_search->entry()->text() != search) m_search->entry()->setText(search);
  refill();
}

QList<PickRow*> TimeZonePickerPopup::rows() const { return m_list->findChildren<PickRow*>(QString(), Qt::FindDirectChildrenOnly); }

void TimeZonePickerPopup::refill() {
  for (PickRow* row : rows()) delete row;
  m_built = 0;
  m_matchIndexes.clear();
  const QList<TimeZoneCatalog::Zone>& all = TimeZoneCatalog::all();
  const QList<TimeZoneCatalog::Zone> matches = TimeZoneCatalog::filtered(m_query);
  // Matches keep catalogue order, so one walk finds their places.
  qsizetype at = 0;
  for (const TimeZoneCatalog::Zone& zone : matches) {
    while (at < all.size() && all[at].id != zone.id) ++at;
    m_matchIndexes.append(int(at));
  }
  m_matches = m_matchIndexes.size();
  buildMore();
  m_scroll->verticalScrollBar()->setValue(0);
}

void TimeZonePickerPopup::buildMore() {
  const QList<TimeZoneCatalog::Zone>& all = TimeZoneCatalog::all();
  const qsizetype end = std::min(m_matches, m_built + kBatch);
  for (; m_built < end; ++m_built) {
    const TimeZoneCatalog::Zone& zone = all[m_matchIndexes[m_built]];
    PickRow::Content content;
    content.title = TimeZoneCatalog::title(zone);
    content.subtitle = zone.group;
    content.trailing = [id = zone.id] { return WendriftKit::timeZoneOffsetLabel(WendriftKit::resolveTimeZone(id)); };
    content.height = 38;
    content.inset = 9;
    auto* row = new PickRow(content, TimeZoneCatalog::isMarked(zone, m_selected), m_list);
    connect(row, &QAbstractButton::clicked, this, [this, id = zone.id] {
      if (m_onPick) m_onPick(id);
    });
    PickerParts::ScrollList{m_scroll, m_list, m_listLayout}.insertRow(row);
  }
}

}  // namespace Wendrift
