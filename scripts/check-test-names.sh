#!/usr/bin/env bash
# Every QtTest program is named one way: tests/<area>/test_<what>.cpp holds the class Test<What>,
# the file name in CamelCase, so a failing test's class leads straight to its file and back.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
status=0
while IFS= read -r file; do
    base="$(basename "$file" .cpp)"
    want="Test$(sed -E 's/(^|_)([a-z0-9])/\U\2/g' <<<"${base#test_}")"
    # The class given to QTEST_*MAIN, or to QTest::qExec in a hand-written main.
    have="$(grep -oE 'QTEST_[A-Z_]*MAIN\([A-Za-z0-9_]+\)|^class [A-Za-z0-9_]+ : public QObject' "$file" |
        sed -E 's/.*\(([A-Za-z0-9_]+)\)/\1/; s/^class ([A-Za-z0-9_]+) .*/\1/' | grep -x "$want" || true)"
    if [[ -z "$have" ]]; then
        echo "$file: no test class named $want" >&2
        status=1
    fi
done < <(find "$root/tests" -name 'test_*.cpp' | sort)
exit $status
