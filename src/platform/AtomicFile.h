#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's whole content at once: the bytes go to a temporary file in the same
// folder, which is then renamed over the old name. A reader sees the old or the new
// content, never a mix; a link planted at the name is replaced, not followed.
// Throws VbError when the file cannot be written; the old content then stays.
void replaceFileContents(const QString &path, const QByteArray &contents);
