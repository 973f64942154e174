#include "export/views/ExportLimitModal.h"

#include <QCoreApplication>
#include <QLocale>

#include "ui/MessageAlertModal.h"

namespace Wendrift::ExportLimitModal {

QString titleText(qsizetype count) {
  if (count == 1) return QCoreApplication::translate("ExportLimitModal", "This result is too large for Excel");
  return QCoreApplication::translate("ExportLimitModal", "%1 results are too large for Excel").arg(qlonglong(count));
}

QString messageText(qsizetype count) {
  const QLocale locale;
  return QStringLiteral("An Excel sheet holds at most ") + locale.toString(1048576) + QStringLiteral(" rows and ") +
         locale.toString(16384) + QStringLiteral(" columns. Export ") +
         (count == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
         QStringLiteral(" as CSV instead — CSV has no size limit.");
}

MessageAlertModal* make(const QList<ExportLimitItem>& items, std::function<void()> onOK, QWidget* parent) {
  return new MessageAlertModal(titleText(items.size()), messageText(items.size()), kCardWidth, std::move(onOK), parent);
}

}  // namespace Wendrift::ExportLimitModal
