/*
 * Reads and edits single values in INI files while keeping every byte it does not set. Text is
 * split into Line records that keep each line's own end, so joinLines rebuilds the text exactly;
 * textValue and textWithValue scan those lines with the same section and key rules. IniText adds
 * encoding detection and a round-trip check around them; IniFile adds reading from disk and, for
 * writes, a lock file held across the read, the edit and the save.
 */
#include "IniFile.h"

#include "AtomicFile.h"
#include "IniEncoding.h"
#include "VbError.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>

namespace {

struct Line
{
    QString text;    // without its line end
    QString end;     // "", "\n" or "\r\n"
};

QList<Line> splitLines(const QString &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Text that ends in a line break yields no empty last line, so splitting and joining give back
    // the same text: "a\r\nb" becomes ("a", "\r\n") and ("b", "").
    while (start < n) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) {
            lines.append({text.mid(start), QString()});
            break;
        }
        // Only a "\r" right before "\n" is part of the end; a lone "\r" stays in the line's text.
        const bool crlf = lf > start && text[lf - 1] == u'\r';
        lines.append({text.mid(start, lf - start - (crlf ? 1 : 0)), crlf ? QStringLiteral("\r\n") : QStringLiteral("\n")});
        start = lf + 1;
    }
    return lines;
}

QString joinLines(const QList<Line> &lines)
{
    QString text;
    for (const Line &line : lines)
        text += line.text + line.end;
    return text;
}

std::optional<QString> sectionName(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    // Anything after the first "]" is ignored: "[ Main ] ; note" names the section "Main".
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

struct KeyLine
{
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';'))
        return std::nullopt;
    const qsizetype eq = trimmed.indexOf(u'=');
    // eq <= 0 also rejects a line that begins with "=", since it has no key.
    if (eq <= 0)
        return std::nullopt;
    QString value = trimmed.mid(eq + 1).trimmed();
    // Like Windows' profile functions, one pair of surrounding double quotes is taken off.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return KeyLine{trimmed.left(eq).trimmed(), value};
}

// Blanks at either end would be trimmed by every reader, so such a value is quoted.
QString storedValue(const QString &value)
{
    // A value already wrapped in quotes is quoted again so that reading, which strips one pair,
    // gives it back: "\"x\"" is stored as "\"\"x\"\"".
    const bool quoted = value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"');
    if (value != value.trimmed() || quoted)
        return u'"' + value + u'"';
    return value;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString preferredLineEnd(const QList<Line> &lines)
{
    // The first line end found is used for new lines, so a CRLF file gets CRLF lines; a file with
    // no line end takes the platform's.
    for (const Line &line : lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

void refuseLineBreaks(const QString &what, const QString &text)
{
    if (text.contains(u'\r') || text.contains(u'\n'))
        throw VbError::general(QStringLiteral("%1 «%2» contiene un salto de línea: no se guarda").arg(what, text.simplified()));
}

std::optional<QString> textValue(const QString &text, const QString &section, const QString &key)
{
    bool inSection = false;
    for (const Line &line : splitLines(text)) {
        // Every header resets inSection, so a section that appears twice is searched in both
        // places and the first matching key wins.
        if (const auto name = sectionName(line.text)) {
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyLine(line.text); entry && sameName(entry->key, key))
            return entry->value;
    }
    return std::nullopt;
}

QString textWithValue(const QString &text, const QString &section, const QString &key, const QString &value)
{
    QList<Line> lines = splitLines(text);
    const QString eol = preferredLineEnd(lines);

    qsizetype lastLineOfSection = -1; // the header or the last non-blank line inside it
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i].text)) {
            // Only the first matching section is edited: the scan stops at the next header after
            // it.
            if (inSection)
                break;
            inSection = sameName(*name, section);
            if (inSection)
                lastLineOfSection = i;
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyLine(lines[i].text); entry && sameName(entry->key, key)) {
            // Keep the key as it is written and the line's own end.
            lines[i].text = entry->key + u'=' + storedValue(value);
            return joinLines(lines);
        }
        // Tracking the last non-blank line puts a new key right after the section's entries,
        // leaving blank lines that separate it from the next section where they are.
        if (!lines[i].text.trimmed().isEmpty())
            lastLineOfSection = i;
    }

    const Line newEntry{key + u'=' + storedValue(value), eol};
    if (lastLineOfSection >= 0) {
        // A last line without its end would otherwise run into the new entry.
        if (lines[lastLineOfSection].end.isEmpty())
            lines[lastLineOfSection].end = eol;
        lines.insert(lastLineOfSection + 1, newEntry);
        return joinLines(lines);
    }
    // A missing section is appended at the end of the file, after giving the file's last line an
    // end.
    if (!lines.isEmpty() && lines.last().end.isEmpty())
        lines.last().end = eol;
    lines.append({u'[' + section + u']', eol});
    lines.append(newEntry);
    return joinLines(lines);
}

QByteArray readWholeFile(const QString &path, bool mustExistReadable)
{
    QFile file(path);
    // A missing file reads as empty, which IniEncoding treats as new UTF-8 text.
    if (!file.exists())
        return {};
    if (QFileInfo(path).isDir()) {
        // On the write path a folder or an unreadable file must stop the write; for a plain read
        // it simply yields no value.
        if (mustExistReadable)
            throw VbError::fileError(QStringLiteral("No se puede escribir %1: hay una carpeta con ese nombre").arg(path));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (mustExistReadable)
            throw VbError::fileError(QStringLiteral("No se puede leer %1: %2").arg(path, file.errorString()));
        return {};
    }
    return file.readAll();
}

// QLockFile::tryLock(timeout) doubles its pause after every miss, up to seconds: with a few
// dozen stations writing at once the late ones would give up. Short, jittered pauses keep
// the queue moving.
bool lockWithin(QLockFile &lock, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    // tryLock(0) makes one attempt; any error other than the lock being held by someone else ends
    // the wait at once.
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        // bounded(8) gives 0 to 7, so each pause lasts 2 to 9 ms.
        QThread::msleep(2 + QRandomGenerator::global()->bounded(8));
    }
    return true;
}

} // namespace

namespace IniText {

std::optional<QString> value(const QByteArray &file, const QString &section, const QString &key)
{
    const IniEncoding encoding = IniEncoding::of(file);
    return textValue(encoding.decode(file), section, key);
}

QByteArray withValue(const QByteArray &file, const QString &section, const QString &key, const QString &value)
{
    refuseLineBreaks(QStringLiteral("La sección"), section);
    refuseLineBreaks(QStringLiteral("La clave"), key);
    refuseLineBreaks(QStringLiteral("El valor"), value);
    const IniEncoding encoding = IniEncoding::of(file);
    const QString text = encoding.decode(file);
    // Every line not set here must come back byte for byte.
    if (encoding.encode(text) != file)
        throw VbError::fileError(QStringLiteral("su contenido no se puede conservar tal como está en la codificación %1")
                          .arg(encoding.name()));
    return encoding.encode(textWithValue(text, section, key, value));
}

} // namespace IniText

namespace IniFile {

std::optional<QString> read(const QString &path, const QString &section, const QString &key)
{
    return IniText::value(readWholeFile(path, false), section, key);
}

void write(const QString &path, const QString &section, const QString &key, const QString &value)
{
    // The lock is a separate file next to the INI file and is released when QLockFile is destroyed
    // at the end of this function, after the save.
    QLockFile lock(path + QStringLiteral(".lock"));
    // A lock older than 30 s counts as stale and can be taken over, so a station that died while
    // holding it blocks the others for only that long.
    lock.setStaleLockTime(30000);
    if (!lockWithin(lock, 10000)) {
        if (lock.error() == QLockFile::LockFailedError)
            throw VbError::fileError(QStringLiteral("El archivo %1 está bloqueado por otro programa").arg(path));
        // Any other lock error means the lock file itself could not be made.
        throw VbError::fileError(QStringLiteral("No se puede escribir en la carpeta de %1").arg(path));
    }
    const QByteArray before = readWholeFile(path, true);
    QByteArray after;
    try {
        after = IniText::withValue(before, section, key, value);
    } catch (const VbError &error) {
        // The error number is kept and the message gets the path in front.
        throw VbError(error.number(), QStringLiteral("No se puede escribir %1: %2").arg(path, error.description()));
    }
    // An unchanged file is not rewritten.
    if (after != before || !QFile::exists(path))
        saveFileContents(path, after);
}

} // namespace IniFile
