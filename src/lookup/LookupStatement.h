#pragma once

#include "MaskFile.h"

#include <QString>
#include <QStringList>

// How the lookup request turns a table name into a statement. All comparisons ignore
// letter case; texts from the caller and from the mask go in as written.
namespace LookupStatement {

// Any text that contains "SELECT" is a complete statement.
bool isCompleteStatement(const QString &sql);

// The row cap from the two readings of "TopConsArt": the first decides whether the value
// is 0 (missing, blank, text or 0 give 1000), the second gives the number, rounded half to
// even and held below the largest whole number. A cap below 1 (-5, 0.4) is 1000 too.
int rowCap(const QString &firstReading, const QString &secondReading);

// The statement of a mask. `campoBusqueda` is filled in from the field list when empty;
// `where` serves only when the mask's own filter is blank. A single field with no search
// field becomes the search field, and "*" then leaves the ORDER BY out, so the statement
// always runs.
QString fromMask(const MascaraConsulta &mask, int cap, QString &campoBusqueda, const QString &where);

// The statement from the table's columns, in the table's order (as a one-row probe lists
// them): the kept fields in reverse, the search field chosen among them.
QString fromColumns(const QStringList &columns, int cap, const QString &table, QString &campoBusqueda);

} // namespace LookupStatement
