#include "query/views/StorageView.h"

#include "documents/chrome/DocumentLinks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "results/service/ResultsService.h"
#include <WendriftKit/ByteText.h>
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/ScrollingColumn.h"
#include "ui/SymbolTile.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

const auto css = cssColor;

const QString kRunningHelp = QStringLiteral("This document has a run in flight \u2014 delete when it finishes.");
const QString kDeleteHelp = QStringLiteral("Delete the on-disk copy. The next run re-saves it.");
const QString kDeleteCopyHelp = QStringLiteral("Delete this damaged copy. The document\u2019s own results stay.");
const QString kSetAsideLine = QStringLiteral("A damaged copy set aside \u2014 it couldn\u2019t be opened");

const auto faded = withOpacity;

const PersistedDatabase* findRow(const QList<PersistedDatabase>& rows, const QString& key) {
  for (const auto& row : rows) {
    if (StorageView::rowKey(row) == key) return &row;
  }
  return nullptr;
}

}  // namespace

QString StorageView::rowKey(const PersistedDatabase& row) { return row.setAsideFile.isEmpty() ? row.tabID : row.setAsideFile; }

StorageView::StorageView(AppModel& model, bool showsIntro, QWidget* parent)
    : QWidget(parent), m_model(model), m_showsIntro(showsIntro) {
  m_column = makeScrollingColumn(this, 8, 16);
  // A run starting or ending switches the Delete buttons at once.
  model.documentStore().runs().runSessions.subscribeAll(this, [this](const QString&) { rebuild(); });
  onThemeChange(this, [this] { rebuild(); });
  rebuild();
  m_listing.emplace(reload());
}

WendriftKit::Task<void> StorageView::reload() {
  QPointer<StorageView> self(this);
  const std::int64_t generation = ++m_generation;
  auto rows = co_await m_model.resultsService().persistedDatabases();
  // Only the newest listing is shown.
  if (!self || generation != m_generation) co_return;
  m_rows = std::move(rows);
  rebuild();
}

bool StorageView::runInFlight(const QString& tabID) const {
  return !m_model.documentStore().runs().sessionsForTab(tabID).isEmpty();
}

QString StorageView::sizeText(const QString& key) const {
  const PersistedDatabase* row = findRow(m_rows, key);
  return row ? WendriftKit::byteText(row->bytes) : QString();
}

// A set-aside copy is never open, so no run holds it.
bool StorageView::deleteEnabled(const QString& key) const {
  const PersistedDatabase* row = findRow(m_rows, key);
  return (row && !row->setAsideFile.isEmpty()) || !runInFlight(key);
}

QString StorageView::deleteHelp(const QString& key) const {
  const PersistedDatabase* row = findRow(m_rows, key);
  if (row && !row->setAsideFile.isEmpty()) return kDeleteCopyHelp;
  return runInFlight(key) ? kRunningHelp : kDeleteHelp;
}

QString StorageView::emptyText() const {
  return QStringLiteral(
      "Nothing on disk yet. Run a query or notebook \u2014 its results are written here; the disk pill will show "
      "which survive relaunch.");
}

WendriftKit::Task<void> StorageView::deleteRow(QString key) {
  QPointer<StorageView> self(this);
  const PersistedDatabase* row = findRow(m_rows, key);
  if (row && !row->setAsideFile.isEmpty()) {
    co_await m_model.resultsService().deleteSetAsideCopy(row->setAsideFile);
    if (!self) co_return;
    co_await reload();
    co_return;
  }
  // A running job's file is never removed from here.
  if (runInFlight(key)) co_return;
  co_await m_model.resultsService().deletePersistedResults(key);
  if (!self) co_return;
  co_await reload();
}

void StorageView::rebuild() {
  clearLayout(m_column);
  QWidget* body = m_column->parentWidget();
  const auto& palette = ThemeHolder::shared().palette.get();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  if (m_showsIntro) {
    auto* intro = makeInfoCard(
        QStringLiteral("Query and notebook results are saved on disk. Persisted results are kept across launches; "
                       "temporary ones are deleted when the app closes. Deleting frees the space now, and the next run "
                       "re-creates it."),
        body);
    m_column->addWidget(intro);
  }
  if (m_rows.isEmpty()) {
    auto* empty = new QLabel(emptyText(), body);
    empty->setWordWrap(true);
    empty->setFont(systemFont(11.5 * scale()));
    empty->setStyleSheet(QStringLiteral("QLabel { color: %1; padding: 14px 0; }").arg(css(palette.textFaint2)));
    m_column->addWidget(empty);
  }
  for (const auto& row : m_rows) {
    auto* line = new QWidget(body);
    line->setFixedHeight(48);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new ProfileAvatar(m_model, {.tabID = row.tabID}, 20, line));
    const QString kind = !row.tabExists ? QStringLiteral("trash.slash") : (row.isNotebook ? QStringLiteral("note.text")
                                                                                     : QStringLiteral("curlybraces"));
    layout->addWidget(new SymbolTile(kind, row.tabExists ? highlight : palette.textFaint, faded(highlight, 0.07),
                                     QSize(22, 22), 12, line));
    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    auto* title = new QLabel(row.title, line);
    title->setFont(systemFont(13 * scale(), QFont::Medium));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textHi)));
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(5);
    titleRow->addWidget(title);
    titleRow->addWidget(new GoToDocumentButton(m_model, row.tabID, row.isNotebook, line));
    titleRow->addStretch(1);
    names->addLayout(titleRow);
    const bool setAside = !row.setAsideFile.isEmpty();
    auto* kindLine = new QLabel(setAside        ? kSetAsideLine
                                : row.tabExists ? (row.isNotebook ? QStringLiteral("Notebook") : QStringLiteral("Query"))
                                                : QStringLiteral("The document was deleted \u2014 this file is all that\u2019s left"),
                                line);
    kindLine->setFont(systemFont(11 * scale()));
    kindLine->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textMuted2)));
    names->addWidget(kindLine);
    layout->addLayout(names);
    layout->addStretch(1);
    auto* size = new QLabel(WendriftKit::byteText(row.bytes), line);
    size->setFont(ThemeHolder::shared().monoFont(11.5));
    size->setStyleSheet(QStringLiteral("color: %1;").arg(css(palette.textMuted)));
    layout->addWidget(size);
    auto* disk = new SymbolTile(
        row.isPersisted ? QStringLiteral("externaldrive.fill.badge.checkmark") : QStringLiteral("externaldrive"),
        row.isPersisted ? highlight : palette.textFaint,
        row.isPersisted ? faded(highlight, 0.12)
                        : (palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05)),
        QSize(28, 20), 10.5, line);
    disk->setToolTip(row.isPersisted ? QStringLiteral("Persisted \u2014 kept on disk across relaunch")
                                     : QStringLiteral("Not persisted \u2014 cleared on the next launch. Toggle the disk "
                                                      "icon in the document\u2019s toolbar to keep it."));
    // A copy is never kept or cleared by the keep rule: no disk tile, its place kept so sizes line up.
    QSizePolicy keepPlace = disk->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    disk->setSizePolicy(keepPlace);
    disk->setVisible(!setAside);
    layout->addWidget(disk);
    auto* remove = new QPushButton(QStringLiteral("Delete"), line);
    const QString key = rowKey(row);
    const bool running = !deleteEnabled(key);
    remove->setEnabled(!running);
    remove->setToolTip(deleteHelp(key));
    remove->setFixedHeight(24);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setFont(systemFont(11.5 * scale(), QFont::Medium));
    const QColor ink = running ? palette.textFaint : palette.error;
    remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 6px; "
                                         "padding: 0 10px; background: transparent; }")
                              .arg(css(ink), css(running ? palette.textFaint : faded(palette.error, 0.4))));
    connect(remove, &QPushButton::clicked, this, [this, key] { m_listing.emplace(deleteRow(key)); });
    layout->addWidget(remove);
    m_column->addWidget(line);
  }
  m_column->addStretch(1);
}

}  // namespace Wendrift
