#pragma once

#include <QString>
#include <QStringList>

namespace Wendrift {

// Table names as the approvals show them: each in typographic double quotes, joined by ", ".
QString quotedTableList(const QStringList& tables);

}  // namespace Wendrift
