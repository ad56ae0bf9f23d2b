/*
 * Drops chunks while breaks() still holds on what is left. A kept removal retries the same start,
 * because later steps have moved into it. The chunk halves only after a pass removes nothing.
 */
#include "explore/SequenceShrinker.h"

QList<Step> SequenceShrinker::shrink(const QList<Step>& steps, const Breaks& breaks, int maxRuns) {
    QList<Step> current = steps;
    int runs = 0;
    qsizetype chunk = qMax<qsizetype>(1, current.size() / 2);
    while (runs < maxRuns) {
        bool removed = false;
        for (qsizetype start = 0; start < current.size() && runs < maxRuns;) {
            QList<Step> candidate = current;
            candidate.remove(start, qMin(chunk, current.size() - start));
            ++runs;
            if (!candidate.isEmpty() && breaks(candidate)) {
                current = candidate;
                removed = true;
            } else {
                start += chunk;
            }
        }
        // Stops once single-step removals find nothing more; maxRuns also ends it.
        if (chunk == 1 && !removed)
            break;
        if (!removed)
            chunk = qMax<qsizetype>(1, chunk / 2);
    }
    return current;
}
