#pragma once

#include <QList>
#include <QString>
#include <utility>

// The text a check-in reply carries, inside its page: one KEY=value per line and FIN last, so
// that a reader of the monitor's connection-state file tells a whole reply from a cut one. The
// report server writes it, and the monitor writes its own page for a load without a reply in
// the same shape.
namespace ReplyContract {

using Field = std::pair<QString, QString>;

// "KEY=value" lines in the given order, then "FIN" with no line end after it. Values go in as
// given: the caller escapes them for the page they go into.
QString lines(const QList<Field> &fields);

} // namespace ReplyContract
