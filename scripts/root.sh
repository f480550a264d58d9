# Sourced by the stage scripts: Debian roots of other releases, made with debootstrap from the
# apt mirror this machine already uses, cached between runs outside the project tree, and
# entered in a mount namespace of their own so that what is bound into them dies with the
# process that entered, even a killed one.
#
# A root is rebuilt when it is missing or when the suite or package list asked for changes
# (a stamp file inside it). Entering takes a shared lock on it and rebuilding an exclusive one,
# so a root is never removed while a process of this machine runs inside it.

# Where the roots are kept: outside any work tree, so that a fresh clone finds them warm.
WISPEL_ROOTS=${WISPEL_ROOTS:-/var/cache/wispel-roots}
# Debian 12's keyring holds the keys of Debian 11 and 13 too: apt's signature checks stay on.
WISPEL_ROOT_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# root_mirror: prints the address of the Debian archive in this machine's apt sources (the
# deb822 URIs: line, else the first "deb" line of sources.list), or fails.
root_mirror() {
    local f uri=
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -r "$f" ] || continue
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {
                   if ($i !~ /security/) { print $i; exit } } }' /etc/apt/sources.list)
    fi
    [ -n "$uri" ] && echo "${uri%/}"
}

# root_suite_reachable MIRROR SUITE: whether the mirror still serves the suite's Release file.
root_suite_reachable() {
    local url="$1/dists/$2/Release"
    if command -v curl >/dev/null; then
        curl -fsI --max-time 30 "$url" >/dev/null
    else
        wget -q --spider --timeout=30 "$url"
    fi
}

# root_busy DIR: whether a process of this machine has DIR as its root or sits inside it.
root_busy() {
    local dir p
    dir=$(realpath "$1")
    for p in /proc/[0-9]*; do
        case "$(readlink "$p/root" 2>/dev/null)" in
            "$dir" | "$dir"/*) return 0 ;;
        esac
    done
    return 1
}

# root_ensure NAME SUITE PACKAGE...: makes $WISPEL_ROOTS/NAME a Debian SUITE root with the
# packages installed (and no recommended ones), unless its stamp says it already is one.
# Prints how long a build took and the root's size. Fails with status 2 and a line saying why
# when the mirror cannot serve the suite (the caller decides what a missing root means), and
# with status 1 when making it failed.
root_ensure() {
    local name=$1 suite=$2
    shift 2
    local dir=$WISPEL_ROOTS/$name stamp want mirror start
    want="$suite $(printf '%s\n' "$@" | sort -u | tr '\n' ' ')"
    mkdir -p "$WISPEL_ROOTS"
    # Held while the stamp is read and, when it is stale, while the root is rebuilt.
    exec {lockfd}>"$dir.lock"
    flock "$lockfd"
    stamp=$(cat "$dir/.wispel-stamp" 2>/dev/null || true)
    if [ "$stamp" = "$want" ]; then
        exec {lockfd}>&-
        return 0
    fi
    if ! mirror=$(root_mirror); then
        echo "no Debian mirror found in this machine's apt sources"
        exec {lockfd}>&-
        return 2
    fi
    if ! root_suite_reachable "$mirror" "$suite"; then
        echo "the mirror in this machine's apt sources no longer serves Debian $suite"
        exec {lockfd}>&-
        return 2
    fi
    if [ -e "$dir" ] && root_busy "$dir"; then
        echo "$dir is in use by a running process: not rebuilt"
        exec {lockfd}>&-
        return 1
    fi
    echo "Making the Debian $suite root in $dir (from $mirror)..."
    start=$SECONDS
    rm -rf "$dir"
    # The bare system is kept while the packages fail to install, so that a fixed list does not
    # wait for debootstrap again.
    if [ "$(cat "$dir.new/.wispel-base" 2>/dev/null)" != "$suite" ]; then
        rm -rf "$dir.new"
        # In a mount namespace of its own: the /proc and /sys it mounts in the new root go
        # with it, even when it is killed.
        if ! unshare --mount --fork -- debootstrap --variant=minbase \
                --keyring="$WISPEL_ROOT_KEYRING" "$suite" "$dir.new" "$mirror" \
                >"$WISPEL_ROOTS/$name.debootstrap.log" 2>&1; then
            tail -n 20 "$WISPEL_ROOTS/$name.debootstrap.log"
            echo "debootstrap of Debian $suite failed (log: $WISPEL_ROOTS/$name.debootstrap.log)"
            rm -rf "$dir.new"
            exec {lockfd}>&-
            return 1
        fi
        echo "$suite" >"$dir.new/.wispel-base"
    fi
    cp /etc/resolv.conf "$dir.new/etc/resolv.conf"
    if ! root_enter_dir "$dir.new" env DEBIAN_FRONTEND=noninteractive sh -c \
            "apt-get update -qq && apt-get install -y -qq --no-install-recommends $* && apt-get clean" \
            >"$WISPEL_ROOTS/$name.install.log" 2>&1; then
        tail -n 20 "$WISPEL_ROOTS/$name.install.log"
        echo "installing the packages into the Debian $suite root failed (log: $WISPEL_ROOTS/$name.install.log)"
        exec {lockfd}>&-
        return 1
    fi
    echo "$want" >"$dir.new/.wispel-stamp"
    mv "$dir.new" "$dir"
    exec {lockfd}>&-
    echo "Debian $suite root made in $((SECONDS - start)) s, $(du -sh "$dir" | cut -f1)"
}

# root_enter_dir DIR [--bind PATH]... COMMAND...: runs COMMAND as root inside DIR, in a mount
# namespace of its own holding /proc, /dev (with /dev/shm), a fresh /tmp and each PATH bound at
# its own absolute path. The mounts end with the namespace's last process.
root_enter_dir() {
    local dir=$1 binds=()
    shift
    while [ "${1-}" = --bind ]; do
        binds+=("$2")
        shift 2
    done
    unshare --mount --fork -- /bin/bash -euc '
        dir=$1; n=$2; shift 2
        mount --rbind /proc "$dir/proc"
        mount --rbind /dev "$dir/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
        for ((i = 0; i < n; i++)); do
            mkdir -p "$dir$1"
            mount --bind "$1" "$dir$1"
            shift
        done
        exec chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' root-enter "$dir" "${#binds[@]}" "${binds[@]}" "$@"
}

# root_enter NAME [--bind PATH]... COMMAND...: root_enter_dir on a cached root, holding a shared
# lock on it for as long as COMMAND runs, so that no rebuild removes it meanwhile.
root_enter() {
    local name=$1
    shift
    (
        exec {lockfd}>"$WISPEL_ROOTS/$name.lock"
        flock -s "$lockfd"
        root_enter_dir "$WISPEL_ROOTS/$name" "$@"
    )
}
