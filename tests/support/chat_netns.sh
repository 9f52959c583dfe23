#!/usr/bin/env bash
# Runs a command in a network of its own, where the chat editions find their
# servers the way they do on a real network: through the DNS TXT records of
# the seed hosts.
#
# Usage: chat_netns.sh [--servers FILE] [--seed NAME]... [--conf FILE]... [--] COMMAND [ARG...]
#
# COMMAND runs in a network namespace that has only its loopback interface
# (so fixed ports are free and nothing leaves the machine) and in a mount
# namespace whose /etc/resolv.conf names the DNS server started here,
# dnsmasq on 127.0.0.1:53, with /etc/hosts holding only localhost and
# /etc/nsswitch.conf asking files, then DNS. Root makes the namespaces
# directly; anyone else (or root where that is refused) makes them inside a
# user namespace of their own, where they are root over the new namespaces
# only. The DNS serves:
#   - A records 127.0.0.1 for the seeds chatseed1..3.brisel.invalid and for
#     the guardians guardian1..26.brisel.invalid (the wallet's built-in names);
#   - under each seed (and each --seed NAME) one TXT record per chat server,
#     "INDEX IP:PORT WSPORT", 25 records, more than a 512-byte UDP answer
#     holds (UDP answers are held to 512 bytes, so clients must retry over
#     TCP). The servers are the 25 lines "IP:PORT WSPORT" of --servers FILE,
#     server 0 first; by default server i is 127.0.0.1:(40000+i) with the
#     WebSocket port 40100+i;
#   - whatever the --conf files add, in dnsmasq's own syntax
#     ("txt-record=NAME,\"TEXT\"", "host-record=NAME,IP", ...).
# Other names under .invalid do not exist (NXDOMAIN); nothing is forwarded.
# The ports of the published servers are reserved in the namespace
# (net.ipv4.ip_local_reserved_ports): the kernel never gives one of them to
# an outgoing connection or to a socket bound to port 0, so the servers that
# a command starts there always find them free.
#
# COMMAND's environment also holds:
#   CHAT_NETNS=1                 it runs inside such a namespace
#   CHAT_NETNS_DNS=127.0.0.1:53  the DNS server
#   CHAT_NETNS_SEEDS             the seed names with the servers' records, comma-separated
#   CHAT_NETNS_SERVERS           the file of the 25 published servers
#   CHAT_NETNS_DIR               a folder of the run (dnsmasq.conf, dnsmasq.log), removed afterwards
#
# COMMAND never runs outside such a namespace: what it does there (the
# reserved ports, a narrowed port range, the DNS on port 53) would change the
# machine's own settings for every other program. Where no namespace can be
# made at all (neither directly nor inside a user namespace), the script says
# so on standard error, in a line that begins "chat_netns: no network
# namespace can be made here" and gives the reason, runs nothing and exits
# with status 77: a test that needs the namespace skips, naming the reason.
#
# The exit status is COMMAND's; 77 when no namespace can be made; 2 when
# something needed is missing (unshare, ip, mount, dnsmasq) or the namespace
# cannot be set up. Everything started here ends with COMMAND: the
# namespaces have their own process tree, which the kernel ends with its
# first process. The files of /etc that the namespace replaces are
# bind-mounted over inside it only; one that the machine lacks is left
# lacking (the C library then asks the DNS on 127.0.0.1 all the same), never
# made on the machine.
set -euo pipefail

die() {
  echo "chat_netns: $*" >&2
  exit 2
}

find_dnsmasq() {
  command -v dnsmasq 2>/dev/null && return 0
  local p
  for p in /usr/sbin/dnsmasq /sbin/dnsmasq /usr/local/sbin/dnsmasq; do
    [[ -x "$p" ]] && { echo "$p"; return 0; }
  done
  return 1
}

args=("$@")
SEEDS=(chatseed1.brisel.invalid chatseed2.brisel.invalid chatseed3.brisel.invalid)
GUARDIANS=()
for g in $(seq 1 26); do GUARDIANS+=("guardian$g.brisel.invalid"); done

servers=""
confs=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --servers) servers="${2:?--servers needs a file}"; shift 2 ;;
    --seed) SEEDS+=("${2:?--seed needs a name}"); shift 2 ;;
    --conf) confs+=("${2:?--conf needs a file}"); shift 2 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || die "no command given. Usage: chat_netns.sh [--servers FILE] [--seed NAME]... [--conf FILE]... [--] COMMAND [ARG...]"

if [[ "${CHAT_NETNS_STAGE:-}" != inside ]]; then
  for tool in unshare ip mount; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (util-linux, iproute2)"
  done
  find_dnsmasq >/dev/null || die "dnsmasq is missing: scripts/install-deps installs it (package dnsmasq-base)"
  # Root makes the namespaces itself; anyone else, or root where that is
  # refused (a container), inside a user namespace of its own.
  # Each is tried with the process namespace that the command runs in too.
  own_tree=(--pid --fork --mount-proc --kill-child)
  namespaces=()
  why=""
  if [[ "$(id -u)" -eq 0 ]]; then
    if unshare --net --mount "${own_tree[@]}" true 2>/dev/null; then
      namespaces=(--net --mount)
    else
      why="unshare --net --mount failed; "
    fi
  fi
  if [[ ${#namespaces[@]} -eq 0 ]]; then
    if unshare --user --map-root-user --net --mount "${own_tree[@]}" true 2>/dev/null; then
      namespaces=(--user --map-root-user --net --mount)
    else
      why+="unshare --user --map-root-user --net --mount failed"
    fi
  fi
  if [[ ${#namespaces[@]} -eq 0 ]]; then
    echo "chat_netns: no network namespace can be made here: $why; $1 is not run" >&2
    exit 77
  fi
  # The second stage checks that it runs in a network namespace other than
  # this one before it changes a setting.
  export CHAT_NETNS_STAGE=inside
  CHAT_NETNS_OUTSIDE="$(readlink /proc/self/ns/net)"
  export CHAT_NETNS_OUTSIDE
  exec unshare "${namespaces[@]}" "${own_tree[@]}" -- bash "$0" "${args[@]}"
fi
outside="${CHAT_NETNS_OUTSIDE:-}"
unset CHAT_NETNS_STAGE CHAT_NETNS_OUTSIDE
[[ -n "$outside" && "$(readlink /proc/self/ns/net)" != "$outside" ]] ||
  die "not inside a network namespace of its own: nothing is changed, $1 is not run"

work="$(mktemp -d /tmp/chat-netns.XXXXXX)"
chmod 755 "$work"
dnsmasq_pid=""
cleanup() {
  [[ -n "$dnsmasq_pid" ]] && kill "$dnsmasq_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "$servers" ]]; then
  servers="$work/servers"
  for i in $(seq 0 24); do echo "127.0.0.1:$((40000 + i)) $((40100 + i))"; done >"$servers"
fi
[[ "$(grep -c . "$servers")" -eq 25 ]] || die "$servers must hold 25 lines \"IP:PORT WSPORT\""
cp "$servers" "$work/servers.published"

ip link set lo up

# No outgoing connection of the namespace may take a published server's
# port while its server is down (a test restarts its servers between cases).
reserved=""
while read -r address ws; do
  [[ -n "$address" ]] || continue
  reserved+="${reserved:+,}${address##*:},$ws"
done <"$servers"
echo "$reserved" >/proc/sys/net/ipv4/ip_local_reserved_ports ||
  die "cannot reserve the servers' ports $reserved in the namespace"

conf="$work/dnsmasq.conf"
{
  echo "local=/invalid/"
  for name in "${SEEDS[@]}" "${GUARDIANS[@]}"; do echo "host-record=$name,127.0.0.1"; done
  i=0
  while read -r address ws; do
    [[ -n "$address" ]] || continue
    for seed in "${SEEDS[@]}"; do echo "txt-record=$seed,\"$i $address $ws\""; done
    i=$((i + 1))
  done <"$servers"
  for extra in "${confs[@]}"; do cat "$extra"; echo; done
} >"$conf"

printf 'nameserver 127.0.0.1\noptions attempts:2 timeout:1\n' >"$work/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$work/hosts"
printf 'hosts: files dns\n' >"$work/nsswitch.conf"
for f in resolv.conf hosts nsswitch.conf; do
  [[ -e "/etc/$f" ]] || continue
  mount --bind "$work/$f" "/etc/$f" || die "cannot bind-mount /etc/$f"
done

# In the foreground (as a child of this script), dnsmasq changes neither its
# user nor its groups, which a user namespace would refuse; it answers once
# its TCP socket accepts.
"$(find_dnsmasq)" --no-daemon --conf-file="$conf" --no-resolv --no-hosts --no-poll \
  --bind-interfaces --listen-address=127.0.0.1 --port=53 \
  --edns-packet-max=512 --log-facility="$work/dnsmasq.log" ${CHAT_NETNS_LOG_QUERIES:+--log-queries} \
  2>"$work/dnsmasq.err" &
dnsmasq_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/53) 2>/dev/null && break
  kill -0 "$dnsmasq_pid" 2>/dev/null || die "dnsmasq did not start: $(cat "$work/dnsmasq.err" 2>/dev/null)"
  sleep 0.05
done
(exec 3<>/dev/tcp/127.0.0.1/53) 2>/dev/null || die "dnsmasq does not answer on 127.0.0.1:53"

export CHAT_NETNS=1
export CHAT_NETNS_DNS=127.0.0.1:53
export CHAT_NETNS_SEEDS="$(IFS=,; echo "${SEEDS[*]}")"
export CHAT_NETNS_SERVERS="$work/servers.published"
export CHAT_NETNS_DIR="$work"

set +e
"$@"
status=$?
set -e
exit "$status"
