#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace Wendrift::ResultsTest {

// The cells of one sheet of a workbook as "A1" → "kind:value": n a number, d a number drawn
// with a date format, b a boolean, s a text (inline or shared).
inline QMap<QString, QString> sheetCells(const QString& workbook, int sheet) {
  auto unzip = [&](const QString& member) {
    QProcess process;
    process.start(QStringLiteral("unzip"), {QStringLiteral("-p"), workbook, member});
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
  };
  QStringList shared;
  QXmlStreamReader strings(unzip(QStringLiteral("xl/sharedStrings.xml")));
  while (!strings.atEnd()) {
    if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == u"t") shared.append(strings.readElementText());
  }
  QMap<QString, QString> cells;
  QXmlStreamReader xml(unzip(QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet)));
  QString ref, type, style;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"c") {
      ref = xml.attributes().value("r").toString();
      type = xml.attributes().value("t").toString();
      style = xml.attributes().value("s").toString();
    } else if (xml.name() == u"v") {
      const QString value = xml.readElementText();
      if (type == u"s") cells[ref] = "s:" + shared.value(value.toInt());
      else if (type == u"b") cells[ref] = "b:" + value;
      else if (type == u"str") cells[ref] = "s:" + value;
      else cells[ref] = (style.isEmpty() ? "n:" : "d:") + value;
    } else if (xml.name() == u"t" && type == u"inlineStr") {
      cells[ref] = "s:" + xml.readElementText();
    }
  }
  return cells;
}

}  // namespace Wendrift::ResultsTest
