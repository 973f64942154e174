#include "documents/notebook/MarkdownCellView.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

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
  char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  const QString result = QString::fromUtf8(html);
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return result;
}

MarkdownCellView::MarkdownCellView(const QString& source, const QColor& accent,
                                   std::function<void(double)> onDisplayHeight, QWidget* parent)
    : QWidget(parent), m_source(source), m_accent(accent), m_onDisplayHeight(std::move(onDisplayHeight)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  m_label = new QLabel(this);
  m_label->setTextFormat(Qt::RichText);
  m_label->setWordWrap(true);
  m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // Links are shown, never followed from here: a comparison is for reading.
  m_label->setOpenExternalLinks(false);
  m_label->setMinimumHeight(source.isEmpty() ? 22 : 0);
  layout->addWidget(m_label);
  restyle();
  onThemeChange(this, [this] { restyle(); });
}

QString MarkdownCellView::renderedHTML() const { return m_label->text(); }

void MarkdownCellView::setAccent(const QColor& accent) {
  if (accent == m_accent) return;
  m_accent = accent;
  restyle();
}

void MarkdownCellView::restyle() {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const double scale = theme.fontScale.get();
  m_label->setFont(systemFont(13 * scale));
  QPalette colours = m_label->palette();
  colours.setColor(QPalette::WindowText, palette.textMid);
  m_label->setPalette(colours);
  if (m_source.isEmpty()) {
    m_label->clear();
    return;
  }
  const QString style = QStringLiteral(
                            "<style>a { color: %1; } code, pre { font-family: '%2'; color: %3; } "
                            "th, td { padding: 2px 8px; } table { border-collapse: collapse; }</style>")
                            .arg(m_accent.name(), theme.monoFont(12).family(), palette.sqlText.name());
  m_label->setText(style + markdownHTML(m_source));
}

void MarkdownCellView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_onDisplayHeight || event->size().height() == m_reportedHeight) return;
  m_reportedHeight = event->size().height();
  m_onDisplayHeight(m_reportedHeight);
}

}  // namespace Wendrift
