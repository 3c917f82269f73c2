# Sourced by the end-to-end scripts, after they define fail().

ok() { echo "ok - $*"; }

# wait_for MS WHAT COMMAND...: polls the command until it succeeds; fails
# with WHAT once MS milliseconds have gone by.
wait_for() {
    local ms=$1 what=$2
    shift 2
    local waited=0
    until "$@"; do
        [ "$waited" -ge "$ms" ] && fail "no $what within $((ms / 1000)) s"
        sleep 0.1
        waited=$((waited + 100))
    done
}
