#pragma once
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Observable.h>

#include "editor/find/EditorFindClient.h"

namespace Wendrift {

// The find state of one document tab: the query and its options, the matches of every editor
// of the tab in one flat list (editors top to bottom), the 1-based current match, and the paint
// pass that shows them. The find bar is a view over the observables; the editors register as
// clients. At most kMaxMatches matches are kept, over all editors together.
//
// Threads: main thread only.
class EditorFindController final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxMatches = 5000;

  struct Match {
    EditorFindClient* client = nullptr;
    TextRange range;
  };

  explicit EditorFindController(WendriftKit::Clock& clock = WendriftKit::Clock::system(), QObject* parent = nullptr);
  ~EditorFindController() override;

  WendriftKit::Observable<bool> isVisible{false};
  WendriftKit::Observable<QString> query;
  WendriftKit::Observable<bool> isRegex{false};
  WendriftKit::Observable<bool> caseSensitive{false};
  WendriftKit::Observable<int> current{0};
  WendriftKit::Observable<int> total{0};
  WendriftKit::Observable<bool> invalidRegex{false};
  // Asks the notebook to bring the cell with this id into view.
  std::function<void(const QString&)> onRevealCell;

  const QList<Match>& flat() const { return m_flat; }
  QList<EditorFindClient*> clients() const { return m_clients; }

  // Searches every client now; with `resetCurrent` the first match becomes current, else the
  // current position stays, clamped to the new count. While hidden it clears the results.
  void refresh(bool resetCurrent);
  // A refresh without reset 0.15 s after the last call (on the controller's clock), while visible.
  void scheduleRefresh();
  // Moves the current match by `delta` with wrap-around and repaints; nothing without matches.
  void step(int delta);
  void clearResults();
  // Shows the bar and searches with reset (the find command).
  void show();
  // Hides the bar and clears the results; query and options stay.
  void close();
  void registerClient(EditorFindClient* client);
  void unregisterClient(EditorFindClient* client);
  void repaint();

  // The matches of `query` in `text`, ascending and never overlapping, at most `limit`. Plain
  // search compares case-insensitively unless `caseSensitive`; a regular expression (ICU syntax)
  // skips empty matches. A pattern that does not compile, or whose matching runs past the time
  // limit, sets `*failed` (the matches found before a time-out are kept).
  static QList<TextRange> matches(const QString& text, const QString& query, bool isRegex, bool caseSensitive,
                                  int limit, bool* failed);

 private:
  QList<EditorFindClient*> m_clients;
  QList<Match> m_flat;
  WendriftKit::Debouncer m_debounce;
};

}  // namespace Wendrift
