#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` whole: the bytes go to a new file in the same folder, synced to
// disk, which is then renamed over the name. A reader sees the old or the new content, never a
// mix. A link planted at the name (a shared temporary folder) is replaced, not followed. An
// existing file keeps its mode; a new one gets what the umask allows, so the suite's programs
// under other accounts can read it. Throws VbError when the file cannot be written; the old
// content then stays.
void replaceFileContents(const QString &path, const QByteArray &contents);

// Writes the file at `path` whole through QSaveFile, for files the suite shares: a symbolic link
// into the shared folder is followed and kept, the file keeps its mode (a new one gets the
// umask's), and it is synced before the rename. A file without any write permission is refused
// rather than renamed over. Throws VbError naming the file.
void saveFileContents(const QString &path, const QByteArray &contents);
