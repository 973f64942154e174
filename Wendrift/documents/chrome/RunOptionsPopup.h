#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace Wendrift {

class AppModel;

// The run options of one document tab: which cells (or statements) to run, "Run only
// out-of-date …", "Stop on first error", Run and Clear results. Every change is stored at once
// as the tab's run options. Main thread only.
class RunOptionsPopup : public QWidget {
  Q_OBJECT
 public:
  struct Item {
    QString id;
    qint64 ordinal = 0;
    QString source;
    bool operator==(const Item&) const = default;
  };
  struct Inputs {
    QString unitLabel;
    QList<Item> items;
    QStringList needsRun;
    QStringList rerunTargets;
    QSet<QString> initialSelected;
    bool initialStopOnError = true;
    bool initialRunNeededOnly = false;
    std::function<void(const QStringList&, bool stopOnError, bool runNeededOnly)> onChange;
    std::function<void(const QStringList&, bool stopOnError)> onRun;
    std::function<void()> onClear;
    std::function<void()> dismiss;
  };

  explicit RunOptionsPopup(Inputs inputs, QWidget* parent = nullptr);
  static RunOptionsPopup* forNotebook(AppModel& model, const QString& tabID, std::function<void()> dismiss);
  static RunOptionsPopup* forQuery(AppModel& model, const QString& tabID, std::function<void()> dismiss);

  // The ids that Run runs now, in item order.
  QStringList runTargets() const;
  bool isChecked(const QString& id) const;
  bool stopOnError() const { return m_stopOnError; }
  bool runNeededOnly() const { return m_runNeededOnly; }
  const Inputs& inputs() const { return m_inputs; }

  // The user's actions.
  void toggleItem(const QString& id);
  void selectAll();
  void selectNone();
  void selectNotRun();
  void toggleRunNeededOnly();
  void toggleStopOnError();
  void run();
  void clear();

  // The header count and the Run button's text.
  QString selectedCountText() const;
  QString runButtonText() const;

  // A source on one line: runs of spaces, tabs and line breaks become one space.
  static QString sourcePreview(const QString& source);

 private:
  void emitChange();
  void rebuild();
  Inputs m_inputs;
  QSet<QString> m_selected;
  bool m_stopOnError = true;
  bool m_runNeededOnly = false;
  QWidget* m_list = nullptr;
  QWidget* m_header = nullptr;
  QWidget* m_options = nullptr;
  class RunButton* m_runButton = nullptr;
};

}  // namespace Wendrift
