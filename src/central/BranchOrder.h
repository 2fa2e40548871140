#pragma once

#include "BranchStore.h"
#include "Punctuality.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The order every list of branches follows: groups of state and punctuality, each read by ID,
// so that a page ends at a (group, ID) the next page starts after, whatever checks in meanwhile.
// Outages of authorized branches come first; IDs nobody approved come after them, however many.
struct BranchGroup
{
    QString state;
    Punctuality punctuality;
};

const QList<BranchGroup> &branchGroups();
int branchGroupOf(const QString &state, Punctuality punctuality);

// What a page lists: every group, or those of one state or one punctuality.
struct BranchFilter
{
    QString state;       // empty: any
    QString punctuality; // a punctualityCode, empty: any
    bool includes(const BranchGroup &group) const;
};

// Where a page starts: after `afterId` in `group` (from the start of the group when empty).
struct PageCursor
{
    int group = 0;
    QString afterId;
};

// A page request as its query gives it ("limite", "estado", "puntualidad", "grupo", "tras");
// an error text for values no page has.
struct PageQuery
{
    int limit = 0;
    BranchFilter filter;
    PageCursor cursor;
    QString error;
};
PageQuery parsePageQuery(const QByteArray &query, int defaultLimit, int maxLimit);

// The query of the page after one that ended at `last` (without "?"); the filter and limit kept.
QByteArray nextPageQuery(const PageQuery &page, const PageCursor &last);
// The query of the first page with the same filter and limit.
QByteArray firstPageQuery(const PageQuery &page);
