#include "MaskFile.h"

#include "AtomicFile.h"
#include "TextOps.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0x80-0x9F of Windows-1252; the five bytes it leaves undefined keep their own value.
constexpr char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct Span
{
    int offset;
    int size;
};
constexpr Span TextoSpan{0, 100};
constexpr Span TablaSpan{100, 100};
constexpr Span CamposSpan{200, 500};
constexpr Span FiltroSpan{700, 500};
constexpr int ValorOffset = 1200;

QString fieldOf(const QByteArray &record, Span span)
{
    return fromWindows1252(record.mid(span.offset, span.size));
}

void putField(QByteArray &record, Span span, const QString &text)
{
    const QByteArray bytes = toWindows1252(text).left(span.size);
    record.replace(span.offset, bytes.size(), bytes);
}

} // namespace

QString maskFieldText(const QString &field)
{
    return TextOps::replaceText(field, QChar(0), QChar(255)).trimmed();
}

QString fromWindows1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[i] = (byte >= 0x80 && byte <= 0x9F) ? QChar(HighControls[byte - 0x80]) : QChar(byte);
    }
    return text;
}

QByteArray toWindows1252(const QString &text)
{
    QByteArray bytes(text.size(), '?');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes[i] = char(c);
            continue;
        }
        for (int high = 0; high < 32; ++high) {
            if (HighControls[high] == c)
                bytes[i] = char(0x80 + high);
        }
    }
    return bytes;
}

MascaraConsulta MascaraConsulta::fromRecord(const QByteArray &record)
{
    MascaraConsulta mask;
    mask.Texto = fieldOf(record, TextoSpan);
    mask.Tabla = fieldOf(record, TablaSpan);
    mask.Campos = fieldOf(record, CamposSpan);
    mask.Filtro = fieldOf(record, FiltroSpan);
    mask.Valor = qFromLittleEndian<quint16>(record.constData() + ValorOffset);
    return mask;
}

QByteArray MascaraConsulta::toRecord() const
{
    QByteArray record(RecordSize, ' ');
    putField(record, TextoSpan, Texto);
    putField(record, TablaSpan, Tabla);
    putField(record, CamposSpan, Campos);
    putField(record, FiltroSpan, Filtro);
    qToLittleEndian<quint16>(Valor, record.data() + ValorOffset);
    return record;
}

std::optional<QString> openMaskFile(const QString &path, QFile &file)
{
    if (path.isEmpty())
        return QStringLiteral("no se indicó el archivo de máscaras");
    // Opened without waiting (a FIFO would wait here for a writer), then looked at: what
    // is checked is what is read, whatever takes the path's place in between.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT ? QStringLiteral("no existe el archivo de máscaras %1").arg(path)
                               : QStringLiteral("no se puede leer el archivo de máscaras %1").arg(path);
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return QStringLiteral("el archivo de máscaras %1 no es un archivo común").arg(path);
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QStringLiteral("no se puede leer el archivo de máscaras %1").arg(path);
    return std::nullopt;
}

std::optional<MascaraConsulta> findMask(const QString &path, const QString &table)
{
    QFile file;
    if (openMaskFile(path, file))
        return std::nullopt;
    const QString wanted = table.trimmed();
    for (;;) {
        const QByteArray record = file.read(MascaraConsulta::RecordSize);
        if (record.size() < MascaraConsulta::RecordSize)
            return std::nullopt; // end of file, a read error or a partial record
        MascaraConsulta candidate = MascaraConsulta::fromRecord(record);
        if (maskFieldText(candidate.Tabla).compare(wanted, Qt::CaseInsensitive) == 0)
            return candidate;
    }
}

void writeMaskFile(const QString &path, const QList<MascaraConsulta> &masks)
{
    QByteArray contents;
    for (const MascaraConsulta &mask : masks)
        contents += mask.toRecord();
    replaceFileContents(path, contents);
}
