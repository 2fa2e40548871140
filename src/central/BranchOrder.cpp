/*
 * Fixes the order in which the dashboard pages through branches, as nine groups of state and
 * punctuality, and converts page requests to and from query strings. parsePageQuery reads the
 * limit, the state and punctuality filters, and a cursor of group index and last ID. nextPageQuery
 * writes the same keys back from the last row shown, so the next request resumes right after it.
 */
#include "BranchOrder.h"

#include "CheckinRequest.h"

#include <QUrl>

namespace {

const QList<Punctuality> &punctualities()
{
    static const QList<Punctuality> all{Punctuality::OnTime, Punctuality::Late, Punctuality::Down};
    return all;
}

QByteArray encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QByteArray filterAndLimit(const PageQuery &page)
{
    QByteArray query = "limite=" + QByteArray::number(page.limit);
    if (!page.filter.state.isEmpty())
        query += "&estado=" + encoded(page.filter.state);
    if (!page.filter.punctuality.isEmpty())
        query += "&puntualidad=" + encoded(page.filter.punctuality);
    return query;
}

} // namespace

const QList<BranchGroup> &branchGroups()
{
    using P = Punctuality;
    static const QList<BranchGroup> groups{
        {BranchState::Authorized, P::Down}, {BranchState::Authorized, P::Late}, {BranchState::Pending, P::OnTime},
        {BranchState::Pending, P::Late},    {BranchState::Pending, P::Down},    {BranchState::Authorized, P::OnTime},
        {BranchState::Blocked, P::Down},    {BranchState::Blocked, P::Late},    {BranchState::Blocked, P::OnTime},
    };
    return groups;
}

int branchGroupOf(const QString &state, Punctuality punctuality)
{
    const QList<BranchGroup> &groups = branchGroups();
    for (int i = 0; i < groups.size(); ++i) {
        if (groups[i].state == state && groups[i].punctuality == punctuality)
            return i;
    }
    // Index 8 is Blocked and on time, the last group.
    return int(groups.size()) - 1; // a state this server does not write sorts last
}

bool BranchFilter::includes(const BranchGroup &group) const
{
    return (state.isEmpty() || state == group.state)
           && (punctuality.isEmpty() || punctuality == punctualityCode(group.punctuality));
}

PageQuery parsePageQuery(const QByteArray &query, int defaultLimit, int maxLimit)
{
    PageQuery page;
    QString error;
    const auto value = [&](const char *key) { return formValue(query, QString::fromLatin1(key), &error); };
    bool ok = false;
    const QString limitText = value("limite");
    // A limit above maxLimit is cut down to it. Text that does not parse gives 0 and so an error,
    // as "limite=abc" does.
    page.limit = limitText.isEmpty() ? defaultLimit : qMin(maxLimit, limitText.toInt(&ok));
    if (!limitText.isEmpty() && (!ok || page.limit < 1))
        page.error = QStringLiteral("limite no válido: %1").arg(limitText);
    page.filter.state = value("estado");
    if (!page.filter.state.isEmpty() && !statesInDashboardOrder().contains(page.filter.state))
        page.error = QStringLiteral("estado no válido: %1").arg(page.filter.state);
    page.filter.punctuality = value("puntualidad");
    bool knownPunctuality = page.filter.punctuality.isEmpty();
    for (const Punctuality p : punctualities())
        knownPunctuality = knownPunctuality || punctualityCode(p) == page.filter.punctuality;
    if (!knownPunctuality)
        page.error = QStringLiteral("puntualidad no válida: %1").arg(page.filter.punctuality);
    const QString groupText = value("grupo");
    page.cursor.group = groupText.isEmpty() ? 0 : groupText.toInt(&ok);
    // The group must be an index into branchGroups, from 0 to 8.
    if (!groupText.isEmpty() && (!ok || page.cursor.group < 0 || page.cursor.group >= branchGroups().size()))
        page.error = QStringLiteral("grupo no válido: %1").arg(groupText);
    page.cursor.afterId = value("tras");
    if (!error.isEmpty())
        page.error = error;
    return page;
}

QByteArray nextPageQuery(const PageQuery &page, const PageCursor &last)
{
    // The limit and filters are repeated so every page keeps them, followed by the cursor of the
    // last row.
    return filterAndLimit(page) + "&grupo=" + QByteArray::number(last.group) + "&tras=" + encoded(last.afterId);
}

QByteArray firstPageQuery(const PageQuery &page)
{
    return filterAndLimit(page);
}
