// The account page's plain functions and its three views, drawn offscreen from set session state
// (WENDRIFT_SCREENSHOTS keeps the pictures).
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QEvent>
#include <QImage>

#include <WendriftKit/Clock.h>
#include <WendriftTest/Screenshots.h>

#include "account/QuorvaneSession.h"
#include "account/views/AccountFormat.h"
#include "account/views/AccountPageView.h"
#include "account/views/AccountSettingsView.h"
#include "account/views/UsageView.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace AccountFormat;
using QuorvaneKit::QuorvaneModel;

QuorvaneModel model(const char* id, std::optional<double> intelligence, std::optional<double> cost) {
  QuorvaneModel m;
  m.id = QString::fromUtf8(id);
  m.displayName = m.id;
  m.intelligence = intelligence;
  m.cost = cost;
  return m;
}

TEST(AccountFormatTable, ModelOrderAndFit) {
  const QList<QuorvaneModel> sorted = sortedModels({model("none", std::nullopt, 1), model("c", 4.5, std::nullopt),
                                                    model("b", 4.5, 4), model("zero", 0, 1), model("a2", 4.5, 3),
                                                    model("a1", 4.5, 3)});
  QStringList ids;
  for (const auto& m : sorted) ids.append(m.id);
  EXPECT_EQ(ids, (QStringList{"a1", "a2", "b", "c", "zero", "none"}));

  // Widths: the whole table, then dropping from the right; the model column always stays.
  const double full = tableWidth(QList<OptCol>(std::begin(kAllOptCols), std::end(kAllOptCols)));
  EXPECT_EQ(full, 28 + 190 + 6 * 12 + 96 + 52 + 50 + 88 + 56 + 56);
  EXPECT_EQ(fittedColumns(full).size(), 6);
  EXPECT_EQ(fittedColumns(full - 1).size(), 5);
  EXPECT_FALSE(fittedColumns(full - 1).contains(OptCol::maxOut));
  EXPECT_EQ(fittedColumns(tableWidth({OptCol::provider})), (QList<OptCol>{OptCol::provider}));
  EXPECT_TRUE(fittedColumns(100).isEmpty());
}

TEST(AccountFormatTable, CellTexts) {
  QuorvaneModel gpt = model("GPT-5", 3, 2.5);
  EXPECT_EQ(providerDisplayName(gpt), "OpenAI");
  gpt.providerLabel = "Label";
  EXPECT_EQ(providerDisplayName(gpt), "Label");
  EXPECT_EQ(providerDisplayName(model("claude-x", 1, 1)), "Anthropic");
  EXPECT_EQ(providerDisplayName(model("mystery", 1, 1)), "—");
  QuorvaneModel regional = model("r", 1, 1);
  regional.region = " us , eu,,fra";
  EXPECT_EQ(regionText(regional), QString::fromUtf8("🇺🇸 🇪🇺"));
  EXPECT_EQ(regionTooltip(regional), "Hosted in US, EU");
  EXPECT_EQ(regionText(model("r", 1, 1)), "—");
  EXPECT_EQ(regionTooltip(model("r", 1, 1)), "Hosting region not advertised");
  EXPECT_EQ(flagEmoji(""), "");
  const struct {
    std::optional<double> rating;
    const char* text;
  } ratings[] = {{3, "3.0 / 5.0"}, {4.3, "4.3 / 5.0"}, {7, "5.0 / 5.0"}, {-1, "0.0 / 5.0"}, {std::nullopt, "—"}};
  for (const auto& r : ratings) EXPECT_EQ(ratingText(r.rating), QString::fromUtf8(r.text)) << r.text;
  const struct {
    std::optional<std::int64_t> count;
    const char* text;
  } counts[] = {{999, "999"}, {1000, "1K"}, {1999, "1K"}, {131072, "131K"}, {1000000, "1M"},
                {1500000, "1M"}, {2000000, "2M"}, {-5, "-5"}, {std::nullopt, "—"}};
  for (const auto& c : counts) EXPECT_EQ(tokenCountText(c.count), QString::fromUtf8(c.text)) << c.text;
  EXPECT_EQ(costFraction(2.5), 0.5);
  EXPECT_EQ(costFraction(0), 0);
  EXPECT_EQ(costFraction(-1), 0);
  EXPECT_EQ(costFraction(9), 1);
  EXPECT_EQ(costFraction(std::nullopt), 0);
  EXPECT_EQ(modelsErrorText(true, QuorvaneKit::QuorvaneError::http(503)),
            "Can’t reach Wendrift — check your connection and try again.");
  EXPECT_EQ(modelsErrorText(false, QuorvaneKit::QuorvaneError::http(404, "not_found")),
            "Something went wrong — can’t load models. (404 not_found)");
}

TEST(AccountFormatTable, UsageBars) {
  const struct {
    std::int64_t percent;
    UsageTone tone;
    double fill;
  } cases[] = {{0, UsageTone::highlight, 0},  {80, UsageTone::highlight, 0.8}, {81, UsageTone::amber, 0.81},
               {99, UsageTone::amber, 0.99},  {100, UsageTone::error, 1},      {150, UsageTone::error, 1},
               {-5, UsageTone::highlight, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(usageTone(c.percent), c.tone) << c.percent;
    EXPECT_DOUBLE_EQ(usageFillFraction(c.percent), c.fill) << c.percent;
  }
  EXPECT_EQ(usagePercentText(-5), "-5% used");
  EXPECT_EQ(usagePercentText(150), "150% used");
  EXPECT_TRUE(resetText(QDateTime::currentDateTimeUtc()).startsWith("Resets "));
}

class AccountViews : public ::testing::Test {
 protected:
  std::unique_ptr<QuorvaneSession> makeSession(bool appKey) {
    QuorvaneKit::QuorvaneConfig config;
    config.appID = "wendrift";
    config.appKey = appKey ? "key" : "";
    QuorvaneSession::Dependencies deps;
    deps.clock = &clock;
    return std::make_unique<QuorvaneSession>(config, std::make_shared<QuorvaneKit::InMemoryAuthStorage>(), false,
                                             std::move(deps));
  }
  void TearDown() override {
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ThemeHolder::shared().fontScale.set(1.0);
  }
  WendriftKit::ManualClock clock;
};

TEST_F(AccountViews, TheCardsFourLayouts) {
  const struct {
    const char* name;
    bool key;
    bool signedIn;
    AccountSettingsView::Layout layout;
  } cases[] = {{"no-key-signed-out", false, false, AccountSettingsView::Layout::noKeySignedOut},
               {"no-key-signed-in", false, true, AccountSettingsView::Layout::noKeySignedIn},
               {"signed-out", true, false, AccountSettingsView::Layout::signedOut},
               {"signed-in", true, true, AccountSettingsView::Layout::signedIn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = makeSession(c.key);
    if (c.signedIn) session->authState.set(QuorvaneKit::AuthedUser{"ID", QString("ada@example.com")});
    AccountSettingsView card(*session);
    card.resize(560, card.heightForWidth(560));
    EXPECT_EQ(card.currentLayout(), c.layout);
    EXPECT_EQ(!card.signInButtonRect().isEmpty(), c.key && !c.signedIn);
    EXPECT_EQ(!card.signOutButtonRect().isEmpty(), c.key && c.signedIn);
    WendriftTest::saveScreenshot(card, QStringLiteral("account-card-%1").arg(c.name));
  }
  auto session = makeSession(true);
  AccountSettingsView card(*session);
  session->isWorking.set(true);
  {
    // The sign-in indicator turns: two moments a quarter second apart draw the button apart.
    KitTiming::setClock(&clock);
    card.resize(560, card.heightForWidth(560));
    const auto button = [&] { return card.grab(card.signInButtonRect().toAlignedRect()).toImage(); };
    const QImage first = button();
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_NE(button(), first);
    KitTiming::setClock(nullptr);
  }
  session->errorMessage.set(QStringLiteral("Couldn’t open the sign-in window. Please try again."));
  card.resize(720, card.heightForWidth(720));
  WendriftTest::saveScreenshot(card, "account-card-working-error");
  session->isWorking.set(false);
  session->authState.set(QuorvaneKit::AuthedUser{"ID", std::nullopt});
  session->errorMessage.set(QStringLiteral("Something went wrong (HTTP 500)."));
  card.resize(560, card.heightForWidth(560));
  WendriftTest::saveScreenshot(card, "account-card-signed-in-error");
}

TEST_F(AccountViews, UsageAndTheCatalogueAtEachWidth) {
  auto session = makeSession(true);
  session->authState.set(QuorvaneKit::AuthedUser{"ID", QString("ada@example.com")});
  QString selected;
  UsageView::Hooks hooks;
  hooks.defaultModelName = [&]() -> std::optional<QString> { return selected.isEmpty() ? std::nullopt : std::optional(selected); };
  hooks.selectDefaultModel = [&](const QString& id) { selected = id; };
  UsageView usage(*session, hooks);
  const QDateTime reset(QDate(2025, 1, 3), QTime(17, 30), Qt::UTC);
  for (std::int64_t percent : {0, 80, 81, 100, 150, -5}) {
    session->account.set(QuorvaneKit::ManagedAccount{percent, 40, reset, std::nullopt});
    usage.resize(720, usage.heightForWidth(720));
    WendriftTest::saveScreenshot(usage, QStringLiteral("usage-%1").arg(percent));
  }
  session->account.set(QuorvaneKit::ManagedAccount{std::nullopt, 12, std::nullopt, reset});
  WendriftTest::saveScreenshot(usage, "usage-one-row");
  session->account.set(QuorvaneKit::ManagedAccount{});
  WendriftTest::saveScreenshot(usage, "usage-none");

  session->models.set({model("claude-sonnet", 4.6, 3), model("gpt-fast", 3.9, 1.5), model("deepseek-r", 4.1, 0.8)});
  QList<QuorvaneModel> models = session->models.get();
  models[0].region = "us,eu";
  models[0].contextWindow = 200000;
  models[0].maxOutput = 64000;
  models[0].infoURLString = "https://models.example/sonnet";
  session->models.set(models);
  // The info link after the provider's name says where it leads; the region cell lists the regions.
  usage.resize(900, usage.heightForWidth(900));
  ASSERT_TRUE(usage.shownColumns().contains(OptCol::provider));
  QStringList texts;
  for (int x = 0; x < usage.width(); x += 2) {
    for (int y = 0; y < usage.height(); y += 4) {
      const QString text = usage.helpText(QPointF(x, y));
      if (!text.isEmpty() && !texts.contains(text)) texts.append(text);
    }
  }
  EXPECT_TRUE(texts.contains("Open the model info page")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("Hosted in US, EU")) << texts.join(" | ").toStdString();
  const QList<OptCol> all(std::begin(kAllOptCols), std::end(kAllOptCols));
  for (qsizetype keep = 6; keep >= 0; --keep) {
    const int width = int(tableWidth(all.mid(0, keep)));
    usage.resize(width, usage.heightForWidth(width));
    EXPECT_EQ(usage.shownColumns(), all.mid(0, keep)) << width;
    WendriftTest::saveScreenshot(usage, QStringLiteral("catalogue-%1-columns").arg(keep));
  }
  // Two palettes, the larger font step.
  for (const char* palette : {"slate", "snow"}) {
    ThemeHolder::shared().applyPalette(Palette::forID(palette));
    ThemeHolder::shared().fontScale.set(1.15);
    usage.resize(900, usage.heightForWidth(900));
    WendriftTest::saveScreenshot(usage, QStringLiteral("catalogue-%1-115").arg(palette));
  }
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(AccountViews, BothRedrawWhenTheHighlightColourChanges) {
  auto session = makeSession(true);
  session->authState.set(QuorvaneKit::AuthedUser{"ID", QString("ada@example.com")});
  session->account.set(QuorvaneKit::ManagedAccount{40, 90, std::nullopt, std::nullopt});
  UsageView usage(*session, UsageView::Hooks{});
  AccountSettingsView card(*session);
  ThemeHolder& theme = ThemeHolder::shared();
  theme.highlightMode.set(HighlightColorMode::profile);
  for (QWidget* view : std::initializer_list<QWidget*>{&usage, &card}) {
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(720, view->heightForWidth(720));
    view->show();
  }
  QApplication::processEvents();
  // Each of the three sources of the highlight colour, one after the other.
  const std::function<void()> changes[] = {
      [&] { theme.profileAccentHex.set(0xE0655E); },
      [&] { theme.highlightMode.set(HighlightColorMode::fixed); },
      [&] { theme.highlightHex.set(0x2F9E44); },
  };
  for (const auto& change : changes) {
    PaintCounter usagePaints(&usage), cardPaints(&card);
    change();
    QApplication::processEvents();
    EXPECT_GT(usagePaints.paints, 0);
    EXPECT_GT(cardPaints.paints, 0);
  }
  theme.highlightMode.set(HighlightColorMode::theme);
  theme.profileAccentHex.set(0x5B9DFF);
  theme.highlightHex.set(0x7C83FF);
}

TEST_F(AccountViews, ThePageShowsUsageOnlyForASignedInUserWithAKey) {
  for (bool key : {false, true}) {
    auto session = makeSession(key);
    AccountPageView page(*session, {});
    EXPECT_FALSE(page.usageView());
    session->authState.set(QuorvaneKit::AuthedUser{"ID", std::nullopt});
    EXPECT_EQ(page.usageView() != nullptr, key);
    session->authState.set(std::nullopt);
    EXPECT_FALSE(page.usageView());
  }
}

}  // namespace
}  // namespace Wendrift
