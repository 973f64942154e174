#include "assistant/views/ClearConsoleButton.h"

#include <QVBoxLayout>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "ui/SymbolButton.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

ClearConsoleButton::ClearConsoleButton(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_button = new SymbolButton(QSize(24, 24), 11, [] { return SymbolButton::Look{}; }, this);
  // Dimmed in its own paint: an opacity effect would render the button apart at every repaint of
  // the window, and lay the whole window out for it.
  m_button->setLook([button = m_button] {
    QColor color = pal().textMuted2;
    if (!button->isEnabled()) color.setAlphaF(color.alphaF() * 0.4f);
    return SymbolButton::Look{QStringLiteral("trash"), color, {}, 0};
  });
  m_button->setCursor(Qt::PointingHandCursor);
  m_button->setToolTip(QStringLiteral("Clear messages"));
  connect(m_button, &QAbstractButton::clicked, this, [this] {
    if (entryCount() == 0) return;
    m_model.documentStore().runs().notebookConsole.modify([&](auto& consoles) { consoles.insert(m_tabID, {}); });
  });
  layout->addWidget(m_button);
  m_model.documentStore().runs().notebookConsole.subscribe(this, [this] { refresh(); });
  onThemeChange(this, [this] { m_button->update(); });
  refresh();
}

qsizetype ClearConsoleButton::entryCount() const {
  const auto& consoles = m_model.documentStore().runs().notebookConsole.get();
  const auto found = consoles.constFind(m_tabID);
  return found == consoles.cend() ? 0 : found->size();
}

void ClearConsoleButton::refresh() {
  const bool enabled = entryCount() > 0;
  m_button->setEnabled(enabled);
  m_button->update();
}

}  // namespace Wendrift
