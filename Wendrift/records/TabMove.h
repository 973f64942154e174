#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <WendriftKit/Observable.h>

#include "records/SessionTab.h"

namespace Wendrift {

// One tab of a profile's list moved from its place `from` in the list before to its place `to` in
// the list after. A reorder of the tabs comes with it, so that a view in line with the list just
// before can take the one move instead of comparing every row.
struct TabMove {
  QString profileID;
  qsizetype from = -1;
  qsizetype to = -1;
};

// Every profile's tabs by profile id, as the views watch them; a reorder describes itself.
using TabsByProfile = WendriftKit::Observable<QHash<QString, QList<SessionTab>>, TabMove>;

}  // namespace Wendrift
