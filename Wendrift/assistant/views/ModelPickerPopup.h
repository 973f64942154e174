#pragma once
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <QuorvaneKit/QuorvaneRecords.h>
#include <WendriftAI/ChatReasoning.h>
#include <WendriftAI/ModelRef.h>

class QLineEdit;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Wendrift {

class AppModel;

// The models the user can talk to under the composer's model chip: a search over them, the one in
// effect marked, and, for a hosted model that can reason, a thinking switch and an effort level.
// It changes nothing by itself: a row click and every reasoning change go to the opener's
// functions. Redraws when the session, the provider store or the theme change. Main thread only.
class ModelPickerPopup : public QWidget {
  Q_OBJECT
 public:
  struct Setup {
    std::optional<WendriftAI::ModelRef> currentRef;
    QColor accent;
    std::optional<QuorvaneKit::ReasoningCapability> reasoningCap;
    std::optional<WendriftAI::ChatReasoning> currentReasoning;
    std::function<void(const WendriftAI::ModelRef&)> onSelect;
    std::function<void(const WendriftAI::ChatReasoning&)> onSetReasoning;
  };
  ModelPickerPopup(AppModel& model, Setup setup, QWidget* parent = nullptr);

  // The vendor for a model id by its lower-cased prefix ("claude" -> "Anthropic"); none when no
  // prefix matches.
  static std::optional<QString> inferredProviderLabel(const QString& modelID);
  // The first line of a row: the catalogue's label for the model id (an entry with an empty label
  // ends the search there), else the inferred label, else `providerName`, else the provider id.
  static QString providerLabel(const WendriftAI::ModelRef& ref, const QList<QuorvaneKit::QuorvaneModel>& catalogue,
                               const std::optional<QString>& providerName);
  // The rows for a search: all for a blank one (spaces and tabs), else those whose model id or
  // provider label holds the trimmed search, case folded; list order kept.
  static QList<WendriftAI::ModelRef> filteredModels(const QList<WendriftAI::ModelRef>& models, const QString& search,
                                                     const std::function<QString(const WendriftAI::ModelRef&)>& label);
  // "low" Low, "medium" Balanced, "high" High; any other level capitalized word by word.
  static QString effortLabel(const QString& level);
  // What a segment click hands on for the capability and the switch positions.
  static WendriftAI::ChatReasoning reasoningChoice(const QuorvaneKit::ReasoningCapability& cap, bool thinkingOn,
                                                   const QString& effort);

  QLineEdit* searchField() const { return m_search; }
  // The rows shown now (for tests), and the text in the list's place when there are none.
  QList<WendriftAI::ModelRef> shownModels() const { return m_shown; }
  QString placeholderText() const;
  bool thinkingOn() const { return m_thinkingOn; }
  QString effort() const { return m_effort; }
  bool showsReasoning() const { return m_reasoningBox != nullptr; }
  // What a click on a thinking ("off"/"on") or effort segment does.
  void chooseThinking(bool on);
  void chooseEffort(const QString& level);

 private:
  void rebuildList();
  void buildReasoning();
  void restyle();
  void syncReasoningState();
  void commitReasoning();
  QString labelFor(const WendriftAI::ModelRef& ref) const;

  AppModel& m_model;
  Setup m_setup;
  QLineEdit* m_search = nullptr;
  QLabel* m_glass = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_list = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  QLabel* m_placeholder = nullptr;
  QWidget* m_errorBlock = nullptr;
  QLabel* m_errorText = nullptr;
  QWidget* m_reasoningBox = nullptr;
  QWidget* m_effortRow = nullptr;
  QList<QWidget*> m_dividers;
  QList<WendriftAI::ModelRef> m_shown;
  bool m_thinkingOn = true;
  QString m_effort;
  bool m_rebuildQueued = false;
};

}  // namespace Wendrift
