#include "assistant/views/ChatTranscriptView.h"

#include <QVBoxLayout>

#include <memory>

#include "assistant/views/ChatScrollView.h"

namespace Wendrift {

namespace {
// One registry per transcript: rows are keyed by message id within their chat's column.
std::unique_ptr<ChatRowRegistry> makeTranscriptRegistry() { return std::make_unique<ChatRowRegistry>(); }
}  // namespace

ChatTranscriptView::ChatTranscriptView(AppModel& model, QString tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)) {
  static std::unique_ptr<ChatRowRegistry> registry = makeTranscriptRegistry();
  m_scroll = new ChatScrollView(*registry, this);
  m_scroll->setContent(new QWidget);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_scroll);
}

ChatTranscriptView::~ChatTranscriptView() = default;

}  // namespace Wendrift
