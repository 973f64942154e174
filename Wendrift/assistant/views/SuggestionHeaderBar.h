#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace Wendrift {

class AppModel;
class DiffStylePicker;
class KeepDiscardBar;
class KeepDiscardPill;

// The bar over a suggestion review: the sparkles, the title and a one-line detail with the diff
// style picker on the first row; "Always allow" (when given) and keep all and discard all on the
// second. Keep all and discard all are never drawn chosen. Main thread only.
class SuggestionHeaderBar : public QWidget {
  Q_OBJECT
 public:
  SuggestionHeaderBar(AppModel& model, const QString& title, const QString& detail, std::function<void()> onKeepAll,
                      std::function<void()> onDiscardAll, std::function<void()> onAlwaysAllow = {},
                      QWidget* parent = nullptr);

  void setDetail(const QString& detail);
  QString title() const;
  QString detail() const;
  DiffStylePicker* picker() const { return m_picker; }
  KeepDiscardBar* keepDiscardAll() const { return m_all; }
  // None when the bar was made without an always-allow action.
  KeepDiscardPill* alwaysAllowButton() const { return m_alwaysAllow; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();
  QLabel* m_title;
  QLabel* m_detail;
  DiffStylePicker* m_picker;
  KeepDiscardPill* m_alwaysAllow = nullptr;
  KeepDiscardBar* m_all;
};

// The note a review shows in place of a diff when only the document's parameters change.
class ParamsOnlyReviewNote : public QWidget {
  Q_OBJECT
 public:
  explicit ParamsOnlyReviewNote(QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* m_text;
};

}  // namespace Wendrift
