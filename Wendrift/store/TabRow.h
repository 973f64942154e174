#pragma once

#include <optional>

#include "records/SessionTab.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "tab": a tab of a profile, live or in the trash (`deletedAt`, seconds since
// 1970). `kind` holds a TabKind word; only "query" and "notebook" rows are loaded at launch.
// `connectionName` holds the tab's connection id, empty when none. CHECK limits: `title` 256 and
// `notebookSetup` 100000 characters. The table's further column `viewMode` (default 0) is not
// mapped: an update leaves it alone, an insert (which replaces a stored id) resets it to 0.
struct TabRow {
#define WENDRIFT_TAB_ROW_FIELDS(FIELD) \
  FIELD(profileID, QString)            \
  FIELD(kind, QString)                 \
  FIELD(title, QString)                \
  FIELD(connectionName, QString)       \
  FIELD(position, std::int64_t)        \
  FIELD(assistantOpen, bool)           \
  FIELD(notebookSetup, QString)        \
  FIELD(deletedAt, std::optional<double>)
  WENDRIFT_BUILDER_TABLE(TabRow, "tab", WENDRIFT_TAB_ROW_FIELDS)
#undef WENDRIFT_TAB_ROW_FIELDS

  static constexpr qsizetype kTitleLimit = 256;
  static constexpr qsizetype kNotebookSetupLimit = 100000;

  // The row of a tab of `profileID` at `position`: the kind's word, the title and the notebook
  // setup cut to their limits in UTF-16 units on whole characters, `deletedAt` as given.
  static TabRow make(const SessionTab& tab, const QString& profileID, std::int64_t position,
                     const QString& notebookSetup, std::optional<double> deletedAt);

  // The tab the row holds; none when `kind` is no TabKind word.
  std::optional<SessionTab> tab() const;
};

}  // namespace Wendrift
