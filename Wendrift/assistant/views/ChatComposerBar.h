#pragma once
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include <WendriftAI/ModelRef.h>
#include <WendriftKit/Task.h>

class QLabel;

namespace Wendrift {

class AnchoredPopupController;
class AppModel;
class ComposerTextView;

// How full the context meter is drawn: the accent, amber from 100,000 tokens, red past 80 % of
// the model's input budget.
enum class ContextMeterLevel { normal, warning, critical };

// Budget used when no model or provider is known.
inline constexpr std::int64_t kDefaultContextBudget = 200000;
// Code units the composer lets in.
inline constexpr int kComposerMaxChars = 10000;

ContextMeterLevel contextLevel(std::int64_t tokens, std::int64_t budget);
// The model in effect for the tab: the active chat's, else the tab's pending choice, else the
// store's default; none when no model is available.
std::optional<WendriftAI::ModelRef> chatCurrentModel(AppModel& model, const QString& tabID);
// The input budget of the tab's current model; kDefaultContextBudget without one or its provider.
std::int64_t chatContextBudget(AppModel& model, const QString& tabID);
// The active chat's recorded context size; 0 without one.
std::int64_t chatContextTokens(AppModel& model, const QString& tabID);
// "12,345 of 200,000 context tokens used" in the locale's integer format.
QString contextMeterHelp(std::int64_t used, std::int64_t budget);
// "Pasted text was trimmed to 10,000 characters".
QString truncationNoticeText();

// The bottom of the chat panel while signed in and owning the chat: the paste-trim notice, then
// the box with the message input above the model chip and the send control, under a 2-point
// context meter. Sends through the engine, which says whether it took the text: only then is the
// input emptied. Main thread only; the notice's hiding waits on the kit's clock.
class ChatComposerBar : public QWidget {
  Q_OBJECT
 public:
  ChatComposerBar(AppModel& model, QString tabID, QWidget* parent = nullptr);
  ~ChatComposerBar() override;

  // Called after the engine took a message (the panel pins its transcript to the bottom).
  std::function<void()> onSent;

  // Sends `text` unless the chat streams or it is blank; true when the engine took it.
  bool submit(const QString& text);
  void stopReply();
  void noteTruncation();
  void openModelPicker();

  enum class SendMode { send, stop, stopping };
  SendMode sendMode() const;
  bool sendEnabled() const;
  bool truncationNoticeShown() const;
  ComposerTextView* textView() const { return m_text; }
  QWidget* sendControl() const { return m_send; }
  ContextMeterLevel meterLevel() const;
  double meterFraction() const;
  QString chipText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void restyle();

  AppModel& m_model;
  QString m_tabID;
  QWidget* m_noticeRow = nullptr;
  QLabel* m_noticeIcon = nullptr;
  QLabel* m_notice = nullptr;
  QWidget* m_box = nullptr;
  ComposerTextView* m_text = nullptr;
  QWidget* m_chip = nullptr;
  QWidget* m_send = nullptr;
  QWidget* m_meter = nullptr;
  AnchoredPopupController* m_popup = nullptr;
  WendriftKit::ScopedTask m_hideNotice;
  WendriftKit::ScopedTask m_stop;
  bool m_refreshQueued = false;
};

}  // namespace Wendrift
