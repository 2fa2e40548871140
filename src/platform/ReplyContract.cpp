/*
 * Joins key/value pairs into newline-ended "KEY=value" lines, followed by a final "FIN".
 */
#include "ReplyContract.h"

namespace ReplyContract {

QString lines(const QList<Field> &fields)
{
    QString text;
    for (const auto &[key, value] : fields)
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    return text + QStringLiteral("FIN");
}

} // namespace ReplyContract
