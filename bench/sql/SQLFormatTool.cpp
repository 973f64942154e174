// wendrift-sql-format [file]: formats SQL from the file (or standard input) to standard output.
#include <WendriftSQL/SQLFormatter.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    QFile in;
    const bool opened = argc > 1 ? (in.setFileName(QString::fromLocal8Bit(argv[1])), in.open(QIODevice::ReadOnly))
                                 : in.open(stdin, QIODevice::ReadOnly);
    if (!opened) {
        std::fprintf(stderr, "wendrift-sql-format: cannot read %s\n", argc > 1 ? argv[1] : "standard input");
        return 1;
    }
    const QString text = QString::fromUtf8(in.readAll());
    const std::u16string formatted = WendriftSQL::SQLFormatter::format(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
    const QByteArray out =
        QString::fromUtf16(formatted.data(), static_cast<qsizetype>(formatted.size())).toUtf8() + '\n';
    return std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout) == static_cast<std::size_t>(out.size()) ? 0 : 1;
}
