#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "WendriftKit/Executor.h"
#include "WendriftKit/Observable.h"

using namespace WendriftKit;

TEST(Observable, NotifiesOnChangesAndEveryModify) {
  Observable<QString> title(QStringLiteral("Untitled"));
  QObject view;
  std::vector<QString> seen;
  int bare = 0;
  title.subscribe(&view, [&](const QString& value) { seen.push_back(value); });
  title.subscribe(&view, [&] { ++bare; });

  EXPECT_FALSE(title.set(QStringLiteral("Untitled")));
  EXPECT_TRUE(title.set(QStringLiteral("Sales")));
  title.modify([](QString&) {});  // changes nothing, still notifies
  title.modify([](QString& value) { value += QStringLiteral(" 2024"); });
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("Sales"), QStringLiteral("Sales"), QStringLiteral("Sales 2024")}));
  EXPECT_EQ(bare, 3);
  EXPECT_EQ(title.get(), QStringLiteral("Sales 2024"));
}

TEST(Observable, ASubscriptionEndsWithItsContext) {
  Observable<int> count(0);
  auto view = std::make_unique<QObject>();
  QObject other;
  int viewCalls = 0;
  int otherCalls = 0;
  count.subscribe(view.get(), [&] { ++viewCalls; });
  const SubscriptionID id = count.subscribe(&other, [&] { ++otherCalls; });
  count.set(1);
  view.reset();
  count.set(2);
  EXPECT_EQ(viewCalls, 1);
  EXPECT_EQ(otherCalls, 2);
  EXPECT_EQ(count.subscriberCount(), 1u);
  count.unsubscribe(id);
  count.set(3);
  EXPECT_EQ(otherCalls, 2);
  EXPECT_EQ(count.subscriberCount(), 0u);
}

TEST(Observable, HandlersMayChangeSubscriptionsAndDestroyTheObservableMidNotice) {
  auto value = std::make_unique<Observable<int>>(0);
  QObject context;
  std::vector<std::string> log;
  SubscriptionID first = 0;
  first = value->subscribe(&context, [&] {
    log.push_back("first");
    value->unsubscribe(first);
    value->subscribe(&context, [&] { log.push_back("added during a notice"); });
  });
  value->subscribe(&context, [&] { log.push_back("second"); });
  value->set(1);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  value->set(2);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "second", "added during a notice"}));

  log.clear();
  value->subscribe(&context, [&] {
    log.push_back("destroyer");
    value.reset();
  });
  value->set(3);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"second", "added during a notice", "destroyer"}));
}

// A change's description reaches the handlers that take one with that change's notice alone: a
// change made without one comes as null, and a handler's newer change, described or not, is what
// the later handlers hear (the older notice stops), so no description outlives its change.
TEST(Observable, AChangeCarriesItsDescriptionToItsOwnNoticeAlone) {
  Observable<int, QString> value(0);
  QObject view;
  const auto said = [](const QString* change) { return change ? *change : QStringLiteral("-"); };
  std::vector<QString> first, last;
  std::vector<int> values;
  value.subscribe(&view, [&](const QString* change) {
    first.push_back(said(change));
    if (value.get() == 5) value.set(6);
    if (value.get() == 7) value.set(8, QStringLiteral("from 7"));
  });
  value.subscribe(&view, [&](const int& v) { values.push_back(v); });
  value.subscribe(&view, [&](const QString* change) { last.push_back(said(change)); });

  EXPECT_TRUE(value.set(1, QStringLiteral("one")));
  EXPECT_FALSE(value.set(1, QStringLiteral("unchanged")));  // no change, no notice
  value.set(2);
  value.modify([](int& v) { v = 3; });
  value.set(5, QStringLiteral("five"));
  value.set(7, QStringLiteral("seven"));
  value.set(9);
  EXPECT_EQ(first, (std::vector<QString>{"one", "-", "-", "five", "-", "seven", "from 7", "-"}));
  EXPECT_EQ(last, (std::vector<QString>{"one", "-", "-", "-", "from 7", "-"}));
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 6, 8, 9}));
}

TEST(ObservableMap, NotifiesPerKey) {
  ObservableMap<QString, int> rows;
  QObject view;
  std::vector<QString> any;
  int tabA = 0;
  rows.subscribe(&view, QStringLiteral("a"), [&] { ++tabA; });
  rows.subscribeAll(&view, [&](const QString& key) { any.push_back(key); });

  EXPECT_TRUE(rows.set(QStringLiteral("a"), 1));
  EXPECT_FALSE(rows.set(QStringLiteral("a"), 1));
  EXPECT_TRUE(rows.set(QStringLiteral("b"), 1));
  rows.modify(QStringLiteral("a"), [](int& v) { v += 1; });
  rows.modify(QStringLiteral("c"), [](int&) {});  // made default, still a change notice
  EXPECT_TRUE(rows.remove(QStringLiteral("a")));
  EXPECT_FALSE(rows.remove(QStringLiteral("a")));
  EXPECT_EQ(tabA, 3);
  EXPECT_EQ(any, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"),
                                       QStringLiteral("c"), QStringLiteral("a")}));
  EXPECT_EQ(rows.value(QStringLiteral("b")), 1);
  EXPECT_EQ(rows.find(QStringLiteral("a")), nullptr);
  EXPECT_TRUE(rows.contains(QStringLiteral("c")));
}

TEST(RefreshCoalescer, RunsOneRefreshPerTurnHoweverManyNotices) {
  ManualExecutor executor;
  ExecutorScope scope(executor);
  Observable<int> a(0);
  Observable<int> b(0);
  auto view = std::make_unique<QObject>();
  int refreshes = 0;
  RefreshCoalescer coalescer(view.get(), [&] { ++refreshes; });
  a.subscribe(view.get(), [&] { coalescer.schedule(); });
  b.subscribe(view.get(), [&] { coalescer.schedule(); });

  for (int i = 1; i <= 5; ++i) {
    a.set(i);
    b.set(i);
  }
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(coalescer.isScheduled());
  executor.runUntilIdle();
  EXPECT_EQ(refreshes, 1);
  a.set(10);
  executor.runUntilIdle();
  EXPECT_EQ(refreshes, 2);

  // Nothing runs once the view is gone, even with a refresh already queued.
  coalescer.schedule();
  view.reset();
  executor.runUntilIdle();
  EXPECT_EQ(refreshes, 2);
}

TEST(RefreshCoalescer, AQueuedRefreshOutlivedByNothingIsHarmless) {
  ManualExecutor executor;
  ExecutorScope scope(executor);
  QObject view;
  int refreshes = 0;
  {
    RefreshCoalescer coalescer(&view, [&] { ++refreshes; });
    coalescer.schedule();
  }
  executor.runUntilIdle();
  EXPECT_EQ(refreshes, 0);
}

TEST(Observable, AValueSubscriberMayDestroyTheObservableAndEachValueIsShownOnce) {
  auto value = std::make_unique<Observable<QString>>();
  QObject context;
  std::vector<QString> seen;
  value->subscribe(&context, [&](const QString& v) {
    seen.push_back(v);
    if (v == QStringLiteral("last")) value.reset();
  });
  value->subscribe(&context, [&](const QString& v) { seen.push_back(QStringLiteral("never: ") + v); });
  value->set(QStringLiteral("last"));
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("last")});

  // A subscriber that sets the value again: every subscriber sees each value it is shown once,
  // and the newest last.
  Observable<int> count(0);
  std::vector<std::string> log;
  count.subscribe(&context, [&](const int& v) {
    log.push_back("a" + std::to_string(v));
    if (v == 1) count.set(2);
  });
  count.subscribe(&context, [&](const int& v) { log.push_back("b" + std::to_string(v)); });
  count.set(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b2"}));
}

TEST(Observable, AThrowingSubscriberLeavesTheListUsable) {
  Observable<int> value(0);
  QObject keep;
  auto gone = std::make_unique<QObject>();
  int calls = 0;
  value.subscribe(&keep, [&](const int& v) {
    if (v == 1) throw std::runtime_error("handler failed");
    ++calls;
  });
  value.subscribe(gone.get(), [&] { ++calls; });
  EXPECT_THROW(value.set(1), std::runtime_error);
  gone.reset();
  value.set(2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value.subscriberCount(), 1u);
}

TEST(ObservableMap, ASubscriberMayDestroyTheMapOrChangeTheSameKeyMidNotice) {
  auto map = std::make_unique<ObservableMap<QString, int>>();
  QObject context;
  std::vector<std::string> log;
  map->subscribe(&context, QStringLiteral("tab"), [&] {
    log.push_back("tab " + std::to_string(map->value(QStringLiteral("tab"))));
    if (map->value(QStringLiteral("tab")) == 1) map->set(QStringLiteral("tab"), 2);
  });
  map->subscribeAll(&context, [&](const QString& key) {
    log.push_back("all " + key.toStdString() + " " + std::to_string(map->value(key)));
  });
  map->set(QStringLiteral("tab"), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"tab 1", "tab 2", "all tab 2"}));

  log.clear();
  map->subscribeAll(&context, [&](const QString&) {
    log.push_back("destroyer");
    map.reset();
  });
  map->subscribeAll(&context, [&](const QString&) { log.push_back("never"); });
  map->set(QStringLiteral("other"), 1);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"all other 1", "destroyer"}));
}

TEST(KeyedObservable, AnEntryChangeReachesItsKeyAndTheWholeValueWatchersOnly) {
  KeyedObservable<QString, int> values;
  QObject context;
  std::vector<std::string> log;
  values.subscribe(&context, QStringLiteral("a"), [&] { log.push_back("a"); });
  const SubscriptionID b = values.subscribe(&context, QStringLiteral("b"), [&] { log.push_back("b"); });
  values.subscribe(&context, [&](const QHash<QString, int>& all) { log.push_back("all " + std::to_string(all.size())); });
  values.modify(QStringLiteral("a"), [](QHash<QString, int>& all) { all.insert(QStringLiteral("a"), 1); });
  EXPECT_EQ(log, (std::vector<std::string>{"a", "all 1"}));
  // A whole change, and a set of a different value, reach everyone; an equal set no one.
  log.clear();
  values.modify([](QHash<QString, int>& all) { all.insert(QStringLiteral("b"), 2); });
  EXPECT_TRUE(values.set({{QStringLiteral("a"), 3}}));
  EXPECT_FALSE(values.set({{QStringLiteral("a"), 3}}));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "all 2", "a", "b", "all 1"}));
  EXPECT_EQ(values->value(QStringLiteral("a")), 3);
  log.clear();
  values.unsubscribe(b);
  EXPECT_EQ(values.subscriberCount(), 2u);
  values.modify(QStringLiteral("b"), [](QHash<QString, int>& all) { all.insert(QStringLiteral("b"), 4); });
  EXPECT_EQ(log, (std::vector<std::string>{"all 2"}));
}

TEST(KeyedObservable, ANewerNoticeOfTheKeyStopsTheOlderAndTheOwnerMayGoMidNotice) {
  auto values = std::make_unique<KeyedObservable<QString, int>>();
  QObject context;
  std::vector<std::string> log;
  values->subscribe(&context, QStringLiteral("a"), [&] {
    const int now = values->get().value(QStringLiteral("a"));
    log.push_back("a " + std::to_string(now));
    if (now == 1) values->modify(QStringLiteral("a"), [](QHash<QString, int>& all) { all[QStringLiteral("a")] = 2; });
  });
  values->subscribe(&context, [&] { log.push_back("all " + std::to_string(values->get().value(QStringLiteral("a")))); });
  values->modify(QStringLiteral("a"), [](QHash<QString, int>& all) { all[QStringLiteral("a")] = 1; });
  EXPECT_EQ(log, (std::vector<std::string>{"a 1", "a 2", "all 2"}));

  log.clear();
  values->subscribe(&context, QStringLiteral("a"), [&] {
    log.push_back("destroyer");
    values.reset();
  });
  values->subscribe(&context, [&] { log.push_back("never"); });
  values->modify(QStringLiteral("a"), [](QHash<QString, int>& all) { all[QStringLiteral("a")] = 5; });
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a 5", "destroyer"}));
}
