#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QAbstractButton>
#include <QClipboard>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <WendriftKit/Executor.h>

#include "assistant/views/AssistantMarkdownText.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

// Every link fragment of the prose: its text and address.
QList<QPair<QString, QString>> anchorsOf(const QTextDocument& document) {
  QList<QPair<QString, QString>> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isAnchor()) out.append({fragment.text(), fragment.charFormat().anchorHref()});
    }
  }
  return out;
}

// Clicks the middle of the first link fragment in the view.
void clickFirstLink(QTextBrowser* prose) {
  for (QTextBlock block = prose->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor()) continue;
      QTextCursor cursor(prose->document());
      cursor.setPosition(fragment.position() + fragment.length() / 2);
      const QRect at = prose->cursorRect(cursor);
      QTest::mouseClick(prose->viewport(), Qt::LeftButton, {}, at.center());
      return;
    }
  }
  ADD_FAILURE() << "no link";
}

struct MarkdownFixture {
  AssistantMarkdownView view;
  QList<QUrl> opened;
  MarkdownFixture() {
    view.openURL = [this](const QUrl& url) { opened.append(url); };
    view.resize(372, 400);
    view.show();
  }
  void show(const QString& markdown) {
    view.setContent({markdown, ThemeHolder::shared().palette->id, 1});
    QCoreApplication::processEvents();
  }
  QString prose() const {
    QString text;
    for (QTextBrowser* p : view.proseViews()) text += p->document()->toPlainText();
    return text;
  }
};

TEST(AssistantMarkdown, LinksOpenOnlyForWebAndMailAndNothingIsFetchedOrRunAsHTML) {
  const struct {
    const char* markdown;
    const char* opens;  // "" for inert
  } links[] = {
      {"[x](javascript:alert(1))", ""},
      {"[x](file:///etc/passwd)", ""},
      {"[x](data:text/html,hi)", ""},
      {"[x](wendrift://mcp-approval/s/a)", ""},
      {"[x](http://example.com/a)", "http://example.com/a"},
      {"see https://example.com/b now", "https://example.com/b"},
      {"<mailto:someone@example.com>", "mailto:someone@example.com"},
  };
  for (const auto& l : links) {
    MarkdownFixture f;
    f.show(QString::fromUtf8(l.markdown));
    ASSERT_EQ(f.view.proseViews().size(), 1) << l.markdown;
    clickFirstLink(f.view.proseViews()[0]);
    if (*l.opens) {
      EXPECT_EQ(f.opened, QList<QUrl>{QUrl(QString::fromUtf8(l.opens))}) << l.markdown;
    } else {
      EXPECT_TRUE(f.opened.isEmpty()) << l.markdown;
    }
    EXPECT_EQ(f.view.proseViews()[0]->source(), QUrl()) << "the view followed a link itself: " << l.markdown;
  }

  // Raw HTML is its own text; an image is its description and address, never loaded.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const QString image = QStringLiteral("http://127.0.0.1:%1/x.png").arg(server.serverPort());
  MarkdownFixture f;
  f.show(QStringLiteral("<script>alert(1)</script>\n\nHi <img src=\"%1\"> <a href=\"javascript:x\">y</a>\n\n![chart](%1)")
             .arg(image));
  const QString text = f.prose();
  EXPECT_TRUE(text.contains(QStringLiteral("<script>alert(1)</script>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("<a href=\"javascript:x\">y</a>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[chart] (") + image + QLatin1Char(')'))) << text.toStdString();
  EXPECT_TRUE(anchorsOf(*f.view.proseViews()[0]->document()).isEmpty());
  // An image the document does not hold is one nothing can load: no fragment is an image, and
  // no request reached the address while the view was laid out and painted.
  for (auto* prose : f.view.proseViews()) {
    for (QTextBlock block = prose->document()->begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it) EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
    (void)prose->grab();
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(server.hasPendingConnections());
}

TEST(AssistantMarkdown, ProseTablesListsAndCodeBlocksInOrder) {
  MarkdownFixture f;
  f.show(QStringLiteral("# Totals\n\nBy **region**, ~~old~~ and `sum(x)`:\n\n| region | total |\n|---|---|\n| north | 12 |\n\n"
                        "- [x] read\n- [ ] chart\n\n```sql\nselect 1;\n```\n\nAfter.\n\n```\nplain\n```"));
  ASSERT_EQ(f.view.proseViews().size(), 2);
  ASSERT_EQ(f.view.codeBlocks().size(), 2);
  const QString first = f.view.proseViews()[0]->document()->toPlainText();
  for (const char* part : {"Totals", "region", "old", "sum(x)", "north", "12", "\u2611 read", "\u2610 chart"}) {
    EXPECT_TRUE(first.contains(QString::fromUtf8(part))) << part << " in " << first.toStdString();
  }
  EXPECT_EQ(f.view.proseViews()[1]->document()->toPlainText(), QStringLiteral("After."));
  EXPECT_EQ(f.view.codeBlocks()[0]->code(), QStringLiteral("select 1;"));
  EXPECT_EQ(f.view.codeBlocks()[0]->languageLabel(), QStringLiteral("SQL"));
  EXPECT_EQ(f.view.codeBlocks()[1]->languageLabel(), QStringLiteral("CODE"));

  // Drawn again only when text, palette or scale changes.
  const int drawn = f.view.rebuildCount();
  f.view.setContent(f.view.content());
  EXPECT_EQ(f.view.rebuildCount(), drawn);
  AssistantMarkdownText other = f.view.content();
  other.paletteID += QStringLiteral("-light");
  f.view.setContent(other);
  EXPECT_EQ(f.view.rebuildCount(), drawn + 1);
}

TEST(AssistantMarkdown, TextViewsASleepingReplyGaveUpServeTheNextReplyAsNewOnes) {
  MarkdownProsePool pool;
  MarkdownFixture asleep;
  MarkdownFixture woken;
  MarkdownFixture fresh;
  asleep.view.setProsePool(&pool);
  woken.view.setProsePool(&pool);
  asleep.show(QStringLiteral("# Old\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n[old link](https://example.com/old)\n\n"
                             "```sql\nselect 1;\n```\n\n> quoted **old** words"));
  const QList<QTextBrowser*> given = asleep.view.proseViews();
  ASSERT_EQ(given.size(), 2);
  asleep.view.setAwake(false);
  EXPECT_EQ(pool.size(), 2);

  const QString text = QStringLiteral("A shorter reply with [its own link](https://example.com/new) and `code`.\n\n1. one\n2. two");
  woken.show(text);
  fresh.show(text);
  ASSERT_EQ(woken.view.proseViews().size(), 1);
  EXPECT_TRUE(given.contains(woken.view.proseViews()[0])) << "the pooled view was not used";
  EXPECT_EQ(pool.size(), 1);
  // Nothing of the old reply is left: its text, its height, its look, or its link's handler.
  EXPECT_EQ(woken.prose(), fresh.prose());
  EXPECT_EQ(woken.view.proseViews()[0]->heightForWidth(372), fresh.view.proseViews()[0]->heightForWidth(372));
  EXPECT_EQ(woken.view.height(), fresh.view.height());
  EXPECT_EQ(woken.view.grab().toImage(), fresh.view.grab().toImage());
  clickFirstLink(woken.view.proseViews()[0]);
  EXPECT_EQ(woken.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/new"))});
  EXPECT_TRUE(asleep.opened.isEmpty());
}

TEST(AssistantMarkdown, TextThatKeepsItsShapingDrawsAsFreshTextAfterAnyChange) {
  const auto draw = [](QTextDocument& document) {
    QImage image(320, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.drawContents(&painter);
    return image;
  };
  const auto make = [](const QString& text, const QFont& font, int width) {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font);
    document->setPlainText(text);
    document->setTextWidth(width);
    return document;
  };
  const QString text = QStringLiteral("Orders grew last month; the north region leads.\nSecond line, wrapped at the width.");
  QFont font;
  font.setPixelSize(13);
  QFont larger = font;
  larger.setPixelSize(17);
  struct Change {
    const char* what;
    std::function<void(QTextDocument&)> apply;
    QString text;
    QFont font;
    int width;
  };
  const QList<Change> changes{
      {"narrower", [](QTextDocument& d) { d.setTextWidth(150); }, text, font, 150},
      {"larger font", [&](QTextDocument& d) { d.setDefaultFont(larger); }, text, larger, 300},
      {"text edited", [](QTextDocument& d) { QTextCursor(&d).insertText(QStringLiteral("Wide WWW ")); },
       QStringLiteral("Wide WWW ") + text, font, 300},
  };
  for (const Change& change : changes) {
    auto kept = make(text, font, 300);
    keepShapedText(*kept);
    // Drawn twice: the second drawing is the one from the shaping kept.
    (void)draw(*kept);
    EXPECT_EQ(draw(*kept), draw(*make(text, font, 300))) << change.what;
    change.apply(*kept);
    EXPECT_EQ(draw(*kept), draw(*make(change.text, change.font, change.width))) << change.what;
  }
}

TEST(AssistantMarkdown, FarRepliesKeepWhatTheyDrawWithinABudgetTheLongestFarForgottenFirst) {
  // Each reply is one short prose document, reckoned between 16 and 20 KiB: two fit the budget,
  // three do not.
  const std::size_t before = AssistantMarkdownView::setFarPaintingBudget(40 * 1024);
  const auto restore = qScopeGuard([before] { AssistantMarkdownView::setFarPaintingBudget(before); });
  std::vector<std::unique_ptr<MarkdownFixture>> replies;
  QList<QImage> drawn;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::make_unique<MarkdownFixture>());
    AssistantMarkdownView& view = replies.back()->view;
    replies.back()->show(QStringLiteral("Reply **%1**: orders grew in the _north_.").arg(i));
    view.setAwake(false);
    view.setExpectedWidth(372);
    QCoreApplication::processEvents();
    drawn << view.grab().toImage();
    ASSERT_TRUE(view.holdsPainting());
  }
  const auto holding = [&] {
    QList<bool> out;
    for (const auto& reply : replies) out << (reply && reply->view.holdsPainting());
    return out;
  };
  replies[0]->view.releasePainting();
  replies[1]->view.releasePainting();
  EXPECT_EQ(holding(), QList<bool>({true, true, true, true}));
  // Drawn again, a reply is near what shows and no longer counts among the far ones.
  (void)replies[0]->view.grab();
  replies[2]->view.releasePainting();
  EXPECT_EQ(holding(), QList<bool>({true, true, true, true}));
  replies[3]->view.releasePainting();
  EXPECT_EQ(holding(), QList<bool>({true, false, true, true}));
  replies[0]->view.releasePainting();
  replies[0]->view.releasePainting();
  EXPECT_EQ(holding(), QList<bool>({true, false, false, true}));
  // A reply that forgot its documents draws them anew as before.
  EXPECT_EQ(replies[1]->view.grab().toImage(), drawn[1]);
  // A reply woken or gone leaves the far ones: what stays is trimmed without it.
  replies[3]->view.setAwake(true);
  replies[0].reset();
  replies[1]->view.releasePainting();
  (void)replies[2]->view.grab();
  replies[2]->view.releasePainting();
  EXPECT_EQ(holding(), QList<bool>({false, true, true, false}));
  AssistantMarkdownView::setFarPaintingBudget(0);
  EXPECT_EQ(holding(), QList<bool>({false, false, false, false}));
}

TEST(AssistantMarkdown, AReplyStreamedInDeltasReadsAsTheWholeReplyAndKeepsWhatIsFinal) {
  const QString reply = QStringLiteral(
      "# Totals\n\nBy **region**, ~~old~~ and `sum(x)`:\n\n| region | total |\n|---|---|\n| north | 12 |\n\n"
      "- [x] read\n- [ ] chart\n\n```sql\nselect region,\n  sum(total)\nfrom orders;\n```\n\nAfter the code, "
      "a paragraph that grows word by word.\n\n> quoted\n\nSetext heading\n===\n\nLast words.");
  const auto shown = [](const AssistantMarkdownView& view) {
    QStringList parts;
    for (QTextBrowser* prose : view.proseViews()) parts << QStringLiteral("prose:") + prose->document()->toHtml();
    for (WendCodeBlock* block : view.codeBlocks()) parts << QStringLiteral("code:") + block->code();
    return parts;
  };
  MarkdownFixture whole;
  whole.show(reply);
  for (int step : {1, 3, 17}) {
    MarkdownFixture streamed;
    QWidget* firstProse = nullptr;
    for (int at = step; at < reply.size() + step; at += step) {
      streamed.view.setContent({reply.left(at), ThemeHolder::shared().palette->id, 1});
      if (!firstProse && streamed.view.codeBlocks().size() == 1) firstProse = streamed.view.proseViews().first();
      // Every delta reads as the same text drawn at once.
      MarkdownFixture once;
      once.show(reply.left(at));
      ASSERT_EQ(shown(streamed.view), shown(once.view)) << "step " << step << " at " << at;
    }
    EXPECT_EQ(shown(streamed.view), shown(whole.view)) << "step " << step;
    // What was final stays the same view: a delta redraws only the block still growing.
    ASSERT_NE(firstProse, nullptr);
    EXPECT_EQ(streamed.view.proseViews().first(), firstProse);
  }
}

// How the prose lays out: each block's text, list membership, frame and place on the page.
std::string layoutOf(const AssistantMarkdownView& view) {
  QStringList out;
  for (QTextBrowser* prose : view.proseViews()) {
    QTextDocument* document = prose->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      const QTextList* list = block.textList();
      const QRectF at = document->documentLayout()->blockBoundingRect(block);
      out << QStringLiteral("%1 list:%2/%3 frame:%4 at:%5,%6 %7x%8")
                 .arg(block.text())
                 .arg(list ? list->itemNumber(block) : -1)
                 .arg(list ? list->count() : 0)
                 .arg(QTextCursor(block).currentFrame() == document->rootFrame() ? QStringLiteral("root") : QStringLiteral("cell"))
                 .arg(at.x())
                 .arg(at.y())
                 .arg(at.width())
                 .arg(at.height());
    }
    out << QStringLiteral("--");
  }
  return out.join(u'\n').toStdString();
}

TEST(AssistantMarkdown, AListStreamedAfterATableLaysOutAsTheWholeReply) {
  // Deltas as a reply arrives: the table's last row, then the list item by item, then the prose.
  const QString reply = QStringLiteral(
      "Orders grew.\n\n| region | revenue |\n|---|---|\n| north | 120 |\n| south | 90 |\n\n"
      "- [x] checked\n- [ ] chart it\n\nSee https://example.com/report for more.");
  const QStringList cuts = {QStringLiteral("| south | 90 |\n"), QStringLiteral("\n\n- "), QStringLiteral("- [x] checked\n"),
                            QStringLiteral("- [ ] chart"), QStringLiteral("chart it\n\n"), QStringLiteral("See ")};
  QList<int> ends;
  for (const QString& cut : cuts) {
    const qsizetype at = reply.indexOf(cut);
    ASSERT_GE(at, 0) << cut.toStdString();
    ends << int(at) << int(at + cut.size() / 2) << int(at + cut.size());
  }
  std::sort(ends.begin(), ends.end());
  ends << int(reply.size());
  MarkdownFixture streamed;
  for (int end : ends) {
    streamed.view.setContent({reply.left(end), ThemeHolder::shared().palette->id, 1});
    QCoreApplication::processEvents();
    MarkdownFixture once;
    once.show(reply.left(end));
    ASSERT_EQ(layoutOf(streamed.view), layoutOf(once.view)) << "at " << end << ": " << reply.left(end).toStdString();
  }
  // And it paints as the whole reply drawn at once: no mark beside the table.
  MarkdownFixture whole;
  whole.show(reply);
  ASSERT_EQ(streamed.view.proseViews().size(), 1);
  ASSERT_EQ(whole.view.proseViews().size(), 1);
  const QImage painted = streamed.view.proseViews()[0]->grab().toImage();
  EXPECT_EQ(painted, whole.view.proseViews()[0]->grab().toImage());
}

// Counts the moves and resizes each watched widget is sent.
class GeometryEvents : public QObject {
 public:
  void watch(QWidget* widget) {
    if (m_counts.contains(widget)) return;
    m_counts.insert(widget, 0);
    widget->installEventFilter(this);
  }
  int total() const {
    int sum = 0;
    for (int count : m_counts) sum += count;
    return sum;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) ++m_counts[watched];
    return false;
  }

 private:
  QHash<QObject*, int> m_counts;
};

TEST(AssistantMarkdown, ALongReplyStreamedInAScrollingColumnLeavesItsFinishedViewsWhereTheyAre) {
  // A reply of many prose runs and code blocks arriving a few words at a time, in a column whose
  // height follows its content as the transcript's does.
  QString reply;
  for (int i = 0; i < 40; ++i)
    reply += QStringLiteral("Step %1 reads the **orders** table.\n\n```sql\nselect region, sum(total)\nfrom orders_%1\n"
                            "group by 1;\n```\n\n")
                 .arg(i);
  QScrollArea area;
  auto* view = new AssistantMarkdownView;
  area.setWidget(view);
  area.setWidgetResizable(true);
  // The column's width stays: only its height follows the text.
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area.resize(372, 400);
  area.show();
  GeometryEvents events;
  int finishedViews = 0;
  for (qsizetype end = 24; end < reply.size() + 24; end += 24) {
    view->setContent({reply.left(end), ThemeHolder::shared().palette->id, 1});
    QCoreApplication::processEvents();
    // Views before the last two code blocks are final (whatever the deltas' cuts): no later delta
    // moves or resizes them.
    const QList<WendCodeBlock*> blocks = view->codeBlocks();
    if (blocks.size() < 3) continue;
    const int finalBefore = blocks[blocks.size() - 2]->mapTo(view, QPoint()).y();
    for (int i = 0; i + 2 < blocks.size(); ++i) events.watch(blocks[i]);
    const QList<QTextBrowser*> prose = view->proseViews();
    for (QTextBrowser* text : prose) {
      if (text->mapTo(view, QPoint()).y() < finalBefore) {
        events.watch(text);
        finishedViews = std::max<int>(finishedViews, int(prose.indexOf(text)) + 1);
      }
    }
    ASSERT_EQ(events.total(), 0) << "at " << end;
  }
  EXPECT_GE(finishedViews, 30);
  // And each view is as tall as its text at its width: nothing is left squeezed or stretched.
  for (QTextBrowser* text : view->proseViews()) EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
}

TEST(WendCodeBlock, ItsFramePaintsAsTheRoundedShapeDrawnWholeAtAnySize) {
  QWidget host;  // not a window, so any size holds
  WendCodeBlock block(QStringLiteral("select 1;"), QStringLiteral("sql"), &host);
  const Palette& colours = pal();
  for (const QSize size : {QSize(10, 12), QSize(19, 19), QSize(20, 19), QSize(19, 40), QSize(326, 150), QSize(372, 903)}) {
    block.resize(size);
    ASSERT_EQ(block.size(), size);
    QImage painted(size, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    block.render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inset = QRectF(QPointF(), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(inset, 8), colours.inputBgDark);
    strokeRounded(painter, inset, 8, colours.border);
    painter.end();
    EXPECT_EQ(painted, drawn) << size.width() << "x" << size.height();
  }
}

// The header's language and copy button keep the row's two 6-point gaps and an 8-point spacer
// between them, wide or as narrow as the header goes.
TEST(WendCodeBlock, TheLanguageAndTheCopyButtonKeepTheirGapAtAnyWidth) {
  WendCodeBlock block(QStringLiteral("select 1;"), QStringLiteral("postgresql"));
  QWidget* header = block.findChild<QWidget*>(QStringLiteral("codeBlockHeader"));
  ASSERT_TRUE(header);
  auto* label = header->findChild<QLabel*>();
  auto* copy = header->findChild<QAbstractButton*>();
  ASSERT_TRUE(label && copy);
  for (const int width : {600, 0}) {
    SCOPED_TRACE(width);
    block.resize(std::max(width, block.minimumSizeHint().width()), 120);
    block.show();
    QApplication::processEvents();
    EXPECT_GE(copy->geometry().left() - label->geometry().right() - 1, 6 + 8 + 6);
    EXPECT_LE(copy->geometry().right(), header->width() - 1);
  }
}

TEST(WendCodeBlock, ColoursByRunsThatStillMatchAndCopiesExactlyItsText) {
  const struct {
    const char* cls;
    QColor Palette::*slot;
  } colours[] = {{"keyword", &Palette::sqlKeyword}, {"tag", &Palette::sqlKeyword},  {"builtin", &Palette::sqlFunction},
                 {"string", &Palette::sqlString},   {"url", &Palette::sqlString},   {"number", &Palette::sqlNumber},
                 {"comment", &Palette::sqlComment}, {"operator", &Palette::text},    {"Keyword", &Palette::text},
                 {"", &Palette::text}};
  for (const auto& c : colours) EXPECT_EQ(prismTokenColor(QString::fromUtf8(c.cls)), pal().*c.slot) << c.cls;

  WendCodeBlock block(QStringLiteral("echo hi | grep h"), QStringLiteral("zsh"));
  EXPECT_EQ(block.languageLabel(), QStringLiteral("ZSH"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return block.runs().has_value(); }, 10'000));
  const auto colourAt = [&](int position) {
    QTextCursor cursor(block.codeView()->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
  };
  EXPECT_EQ(colourAt(0), pal().sqlFunction) << "echo is a bash builtin";

  // New text: the old runs colour only the part that still reads the same until the new answer.
  block.setCode(QStringLiteral("echo ho | grep h"));
  EXPECT_EQ(block.codeView()->document()->toPlainText(), QStringLiteral("echo ho | grep h"));

  block.copyCode();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo ho | grep h"));
  EXPECT_TRUE(block.isCopied());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !block.isCopied(); }, 5'000));
}

}  // namespace
}  // namespace Wendrift

#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

TEST(AssistantMarkdown, Screenshots) {
  AssistantMarkdownView view;
  view.setContent({QStringLiteral("## Revenue by region\n\nThe **north** grew fastest; see [the docs](https://example.com).\n\n"
                                  "| region | total |\n|---|---:|\n| north | 1,204 |\n| south | 988 |\n\n"
                                  "```sql\nSELECT region, sum(total) AS total -- per region\nFROM orders\nGROUP BY region\nORDER BY 2 DESC;\n```\n\n"
                                  "1. Check refunds\n2. Chart it\n\n> Figures exclude test accounts."),
                   ThemeHolder::shared().palette->id, 1});
  view.resize(372, view.heightForWidth(372) > 0 ? view.heightForWidth(372) : 420);
  for (WendCodeBlock* block : view.codeBlocks()) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return block->runs().has_value(); }, 10000));
  }
  KitTest::shootInEveryPalette(view, "assistant-markdown", QSize(372, 460));
}

}  // namespace
}  // namespace Wendrift
