# Progress lines for the set-up scripts: what is happening and how long it took.
# Source it, set `progress_tag`, then:
#   step "text"                  prints "<tag>: text" (progress goes to standard error)
#   timed "label" command...     runs the command, prints a line every 10 s while it runs and
#                                "<label>: done in N s" (or "failed") when it ends
progress_tag="${progress_tag:-dozurezu}"

step() {
  printf '%s: %s\n' "$progress_tag" "$*" >&2
}

timed() {
  local label="$1" start=$SECONDS ticker rc=0
  shift
  step "$label ..."
  (
    while sleep 10 && kill -0 $$ 2>/dev/null; do step "  $label: still working ($((SECONDS - start)) s)"; done
  ) &
  ticker=$!
  "$@" || rc=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  if [ "$rc" -eq 0 ]; then
    step "$label: done in $((SECONDS - start)) s"
  else
    step "$label: FAILED after $((SECONDS - start)) s (exit $rc)"
  fi
  return "$rc"
}
