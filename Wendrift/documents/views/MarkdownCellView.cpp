#include "documents/views/MarkdownCellView.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>

#include "documents/views/NotebookTextEditor.h"
#include "editor/NotebookOuterScrollView.h"
#include "ui/ClipNoticeLabel.h"
#include "ui/ClipNoticeState.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// The literal text under `node` (an image's alternative text).
QByteArray markdownPlainText(cmark_node* node) {
  QByteArray text;
  for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    if (const char* literal = cmark_node_get_literal(child)) text += literal;
    text += markdownPlainText(child);
  }
  return text;
}

// Images become their alternative text: a rendered cell fetches nothing, not even a local file.
void markdownDropImages(cmark_node* document) {
  QList<cmark_node*> images;
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_IMAGE) images.append(node);
  }
  cmark_iter_free(iter);
  for (cmark_node* image : images) {
    cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(text, markdownPlainText(image).constData());
    cmark_node_insert_before(image, text);
    cmark_node_free(image);
  }
}

}  // namespace

QString markdownHTML(const QString& source) {
  cmark_gfm_core_extensions_ensure_registered();
  // Without CMARK_OPT_UNSAFE raw HTML becomes a comment and javascript:, vbscript:, file: and
  // most data: links are emptied.
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  const QByteArray utf8 = source.toUtf8();
  cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
  cmark_node* document = cmark_parser_finish(parser);
  markdownDropImages(document);
  char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  const QString result = QString::fromUtf8(html);
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return result;
}

bool markdownLinkOpens(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

NotebookMarkdownDisplay::NotebookMarkdownDisplay(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    if (markdownLinkOpens(url)) QDesktopServices::openUrl(url);
  });
}

QVariant NotebookMarkdownDisplay::loadResource(int, const QUrl&) { return {}; }

void NotebookMarkdownDisplay::setMarkdown(const QString& source, const QColor& accent) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  setFont(systemFont(13 * theme.fontScale.get()));
  QPalette colours = this->palette();
  colours.setColor(QPalette::Text, palette.textMid);
  colours.setColor(QPalette::Base, Qt::transparent);
  setPalette(colours);
  document()->setDefaultStyleSheet(QStringLiteral("a { color: %1; } code, pre { font-family: '%2'; color: %3; } "
                                                  "th, td { padding: 2px 8px; }")
                                       .arg(accent.name(), theme.monoFont(12).family(), palette.sqlText.name()));
  setHtml(markdownHTML(source));
  updateGeometry();
}

int NotebookMarkdownDisplay::heightForWidth(int width) const {
  QTextDocument* doc = document();
  const qreal before = doc->textWidth();
  doc->setTextWidth(std::max(1, width));
  const int h = static_cast<int>(std::ceil(doc->size().height()));
  doc->setTextWidth(before);
  return h;
}

QSize NotebookMarkdownDisplay::sizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 600)}; }

void NotebookMarkdownDisplay::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  if (event->oldSize().width() != event->size().width()) updateGeometry();
}

void NotebookMarkdownDisplay::mouseDoubleClickEvent(QMouseEvent* event) {
  Q_EMIT doubleClicked();
  QTextBrowser::mouseDoubleClickEvent(event);
}

void NotebookMarkdownDisplay::wheelEvent(QWheelEvent* event) {
  if (NotebookNestedScrollView::forwardWheel(this, event)) return;
  QTextBrowser::wheelEvent(event);
}

// An empty source: a clear area that still starts editing on a double click.
class MarkdownEmptyArea : public QWidget {
 public:
  explicit MarkdownEmptyArea(std::function<void()> onDoubleClick) : m_onDoubleClick(std::move(onDoubleClick)) {
    setMinimumHeight(22);
  }

 protected:
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (m_onDoubleClick) m_onDoubleClick();
  }

 private:
  std::function<void()> m_onDoubleClick;
};

MarkdownCellView::MarkdownCellView(const QString& source, const QColor& accent,
                                   std::function<void(double)> onDisplayHeight, QWidget* parent)
    : MarkdownCellView(source, accent, Options{}, std::move(onDisplayHeight), parent) {}

MarkdownCellView::MarkdownCellView(const QString& source, const QColor& accent, Options options,
                                   std::function<void(double)> onDisplayHeight, QWidget* parent)
    : QWidget(parent),
      m_source(source),
      m_accent(accent),
      m_options(std::move(options)),
      m_onDisplayHeight(std::move(onDisplayHeight)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(0);
  build();
  onThemeChange(this, [this] { restyle(); });
}

void MarkdownCellView::build() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  const auto startEditing = [this] {
    if (m_options.editable && m_options.setEditing) m_options.setEditing(true);
  };
  if (m_options.editable && m_options.editing) {
    m_clip = new ClipNoticeState(this);
    NotebookTextEditor::Options editorOptions;
    editorOptions.onTextChange = [this](const QString& text) {
      m_source = text;
      if (m_options.onTextChange) m_options.onTextChange(text);
    };
    editorOptions.onExit = [this] {
      if (m_options.setEditing) m_options.setEditing(false);
    };
    editorOptions.onTruncate = [this] { m_clip->show(); };
    editorOptions.autofocus = true;
    m_editor = new NotebookTextEditor(m_source, editorOptions, this);
    layout->addWidget(m_editor);
    auto* notice = new ClipNoticeLabel(int(NotebookTextEditor::kLengthLimit), m_clip, m_editor);
    notice->move(6, 6);
    return;
  }
  if (m_source.isEmpty()) {
    m_empty = new MarkdownEmptyArea(startEditing);
    layout->addWidget(m_empty);
    return;
  }
  m_display = new NotebookMarkdownDisplay(this);
  connect(m_display, &NotebookMarkdownDisplay::doubleClicked, this, startEditing);
  layout->addWidget(m_display);
  restyle();
}

QString MarkdownCellView::renderedHTML() const { return m_source.isEmpty() ? QString() : m_html; }

void MarkdownCellView::setAccent(const QColor& accent) {
  if (accent == m_accent) return;
  m_accent = accent;
  restyle();
}

void MarkdownCellView::setSource(const QString& source) {
  if (m_editor) {
    m_editor->setModelText(source);
    if (!m_editor->hasFocus()) m_source = source;
    return;
  }
  if (source == m_source) return;
  const bool wasEmpty = m_source.isEmpty();
  m_source = source;
  if (wasEmpty != source.isEmpty()) {
    delete m_display;
    m_display = nullptr;
    delete m_empty;
    m_empty = nullptr;
    build();
    return;
  }
  restyle();
}

void MarkdownCellView::restyle() {
  if (!m_display) return;
  m_html = markdownHTML(m_source);
  m_display->setMarkdown(m_source, m_accent);
  const int h = m_display->heightForWidth(std::max(1, width() - 24)) + 24;
  if (m_onDisplayHeight && h != m_reportedHeight) {
    m_reportedHeight = h;
    m_onDisplayHeight(h);
  }
}

void MarkdownCellView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_onDisplayHeight || m_editor || event->size().height() == m_reportedHeight) return;
  m_reportedHeight = event->size().height();
  m_onDisplayHeight(m_reportedHeight);
}

}  // namespace Wendrift
