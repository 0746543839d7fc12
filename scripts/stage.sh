# Sourced by the set-up scripts: one line per stage with the time it took. What a stage prints
# goes to build/setup.log (the whole of it on the terminal with --verbose); when a stage fails,
# the end of the log is shown and the script stops with the stage's status.

KESTRANE_LOG="${KESTRANE_LOG:-$PWD/build/setup.log}"
KESTRANE_VERBOSE="${KESTRANE_VERBOSE:-0}"
export KESTRANE_LOG KESTRANE_VERBOSE
mkdir -p "$(dirname "$KESTRANE_LOG")"

# Reads a build's output and shows its running count ("[n/N]" lines of Ninja): in place on a
# terminal, at every quarter otherwise (a CI log).
_running_count() {
    local what=$1 line shown=0 n total
    while IFS= read -r line; do
        [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
        n=${BASH_REMATCH[1]}; total=${BASH_REMATCH[2]}
        if [ -t 1 ]; then
            printf '\r%s ... %s/%s' "$what" "$n" "$total"
        elif [ $((4 * n / total)) -gt "$shown" ]; then
            shown=$((4 * n / total))
            printf '%s ... %s/%s\n' "$what" "$n" "$total"
        fi
    done
    if [ -t 1 ]; then printf '\r\033[K'; fi
}

# stage "what it does" command [args...]: runs the command with its output in the log.
stage() {
    local what=$1 start=$SECONDS status
    shift
    printf '\n--- %s\n' "$what" >>"$KESTRANE_LOG"
    set +e
    if [ "$KESTRANE_VERBOSE" = 1 ]; then
        echo "==> $what"
        "$@" 2>&1 | tee -a "$KESTRANE_LOG"
        status=${PIPESTATUS[0]}
    else
        [ -t 1 ] && printf '%s ...' "$what"
        "$@" 2>&1 | tee -a "$KESTRANE_LOG" | _running_count "$what"
        status=${PIPESTATUS[0]}
    fi
    set -e
    if [ "$status" -ne 0 ]; then
        echo "$what: FAILED after $((SECONDS - start)) s. The end of $KESTRANE_LOG:" >&2
        tail -n 40 "$KESTRANE_LOG" >&2
        exit "$status"
    fi
    printf '%s: done in %d s\n' "$what" $((SECONDS - start))
}

# suite "what it runs" command [args...]: a test suite, whose output is what the user wants to
# see; stops the script with the suite's status when it fails.
suite() {
    local what=$1 start=$SECONDS status
    shift
    echo "==> $what"
    set +e
    "$@"
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "$what: FAILED after $((SECONDS - start)) s" >&2
        exit "$status"
    fi
    printf '%s: passed in %d s\n' "$what" $((SECONDS - start))
}
