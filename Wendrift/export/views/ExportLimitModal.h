#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "export/ExportRecords.h"

namespace Wendrift {

class MessageAlertModal;

// The warning that chosen results do not fit on an Excel sheet: a title by their number, the
// sheet limits in the user's digit grouping, and OK (also Return); 320 points wide. Only the
// number of items is shown.
namespace ExportLimitModal {
constexpr int kCardWidth = 320;
QString titleText(qsizetype count);
QString messageText(qsizetype count);
MessageAlertModal* make(const QList<ExportLimitItem>& items, std::function<void()> onOK, QWidget* parent = nullptr);
}  // namespace ExportLimitModal

}  // namespace Wendrift
