#!/usr/bin/env bash
# run-gtest-isolated.sh PROGRAM [ARGS...]: runs every test case of a GoogleTest
# program in a process of its own, one after the other, and fails when one
# fails. For tests whose peers can leave the process unusable (a library that
# cancels its own threads asynchronously may leave a lock held), so that one
# case cannot hang the next.
set -u
program=$1
shift
cases=$("$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }') || {
  echo "cannot list the tests of $program" >&2
  exit 1
}
[ -n "$cases" ] || { echo "no tests in $program" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0 count=0
while IFS= read -r name; do
  count=$((count + 1))
  if "$program" --gtest_filter="$name" "$@" >"$log" 2>&1; then
    echo "[ PASSED ] $name"
  else
    echo "[ FAILED ] $name"
    cat "$log"
    failed=$((failed + 1))
  fi
done <<<"$cases"
echo "$count test cases, $failed failed"
[ "$failed" -eq 0 ]
