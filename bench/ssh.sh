#!/usr/bin/env bash
# SSH figures: sshprobe against the OpenSSH client on one private sshd.
#   ssh_download_ratio_*   our MiB/s / ssh's for exec 'head -c 1G /dev/zero'  (goal >= 1)
#   ssh_download_pipe_ratio_*  the same into a pipe read by 'wc -c'           (goal >= 1)
#   ssh_upload_ratio_*     the same for 1 GiB into exec 'cat >/dev/null'      (goal >= 1)
# Throughput ratios are medians of five interleaved runs per side.
#   ssh_connect_ratio      our wall time / ssh's for connect + sign-in + 'true' (goal <= 1)
#   ssh_peak_rss_ratio     our peak RSS / ssh's during the chacha20 download   (goal <= 1)
#   ssh_download_cpu_ratio_chacha20  our user+system CPU seconds / ssh's for the
#                          1 GiB chacha20 download, best of three each          (goal <= 0.8)
#   ssh_kex_curve25519_us  our own computation in one curve25519 exchange (paramiko peer)
#   ssh_kex_mlkem768x25519_us  the same for the hybrid (needs a peer that has it)
#   ssh_rekey_stall_ms     time from our KEXINIT to the peer's NEWKEYS in a re-exchange
#   ssh_steady_ratio_chacha20, ssh_steady_ratio_aes256gcm  MiB/s of a 4 GiB download
#                          timed from its first byte to its last (the connect left
#                          out), both clients on curve25519-sha256 and the cipher,
#                          interleaved, medians                                   (goal >= 1)
set -euo pipefail
prefix=${1:-}
build=${KORVANE_BUILD_DIR:-$(dirname "$0")/../build/release}
probe="$build/tools/sshprobe/sshprobe"
[ -x "$probe" ] || { echo "sshprobe not built" >&2; exit 0; }
[ -x /usr/sbin/sshd ] || { echo "sshd missing" >&2; exit 0; }
[ "$(id -u)" = 0 ] || { echo "needs root for sshd" >&2; exit 0; }

d=$(mktemp -d /tmp/korvane-bench-ssh.XXXXXX)
chmod 755 "$d"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$d"; }
trap cleanup EXIT
for t in ed25519 ecdsa; do ssh-keygen -q -t $t -N '' -f "$d/host_$t"; done
ssh-keygen -q -t ed25519 -N '' -f "$d/id"
mkdir -p "$d/auth" && cp "$d/id.pub" "$d/auth/root" && chmod 644 "$d/auth/root"
mkdir -p -m 0755 /run/sshd
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_sshd() {  # $1 config name, extra lines on stdin
  local cfg="$d/$1.conf" p=$2
  { echo "Port $p"; echo "ListenAddress 127.0.0.1"; cat; echo "HostKey $d/host_ed25519"; echo "HostKey $d/host_ecdsa"
    echo "PidFile $d/$1.pid"; echo "AuthorizedKeysFile $d/auth/%u"; echo "PermitRootLogin yes"; echo "StrictModes no"
    echo "UsePAM no"; echo "LogLevel ERROR"
    # Commands start through root's shell; at SHLVL 1 bash skips its rc file,
    # so a slow one (a stale pyenv lock waits a minute) times neither side.
    echo "SetEnv SHLVL=1"; } >"$cfg"
  /usr/sbin/sshd -D -e -f "$cfg" >"$d/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/$p) 2>/dev/null && return 0; sleep 0.05; done
  echo "sshd did not start" >&2; cat "$d/$1.log" >&2; exit 1
}
start_sshd main "$port" </dev/null
ssh_opts=(-F /dev/null -T -x -a -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
          -o LogLevel=ERROR -i "$d/id" -p "$port")
ours() { "$probe" -i "$d/id" --accept-any-host-key "$@"; }
now() { date +%s.%N; }
elapsed() { python3 -c "print($2 - $1)"; }
size=1073741824

want() { [[ -z "$prefix" || "$1" == "$prefix"* ]]; }

# Five runs per side, alternating ours and ssh's, and the median of each:
# the machine is shared, so one slow (or lucky) run says little.
runs=${KORVANE_BENCH_RUNS:-5}
median() { python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
median_pair() {  # ours-function ssh-function args... ; prints "ours ssh" median wall times
  local a=() b=() t0 t1
  for _ in $(seq "$runs"); do
    t0=$(now); "$1" "${@:3}"; t1=$(now); a+=("$(elapsed "$t0" "$t1")")
    t0=$(now); "$2" "${@:3}"; t1=$(now); b+=("$(elapsed "$t0" "$t1")")
  done
  echo "$1 $3: ours ${a[*]} / ssh ${b[*]} s" >&2
  echo "$(median "${a[@]}") $(median "${b[@]}")"
}
# Every byte must arrive: a short count would make a fast run of a broken one.
counted() {  # command... ; runs it into 'wc -c' and checks the count
  local n
  n=$("$@" | wc -c)
  [ "$n" = "$size" ] || { echo "ssh bench: $1 delivered $n bytes, not $size" >&2; exit 1; }
}
down_ours() { ours -n --cipher "$1" "${mac_ours[@]}" 127.0.0.1 "$port" root "head -c $size /dev/zero" >/dev/null; }
down_ssh() { ssh "${ssh_opts[@]}" -n -c "$1" "${mac_ssh[@]}" root@127.0.0.1 "head -c $size /dev/zero" >/dev/null; }
pipe_ours() { counted ours -n --cipher "$1" "${mac_ours[@]}" 127.0.0.1 "$port" root "head -c $size /dev/zero"; }
pipe_ssh() { counted ssh "${ssh_opts[@]}" -n -c "$1" "${mac_ssh[@]}" root@127.0.0.1 "head -c $size /dev/zero"; }
up_ours() { head -c $size /dev/zero | ours --cipher "$1" "${mac_ours[@]}" 127.0.0.1 "$port" root "cat >/dev/null"; }
up_ssh() { head -c $size /dev/zero | ssh "${ssh_opts[@]}" -c "$1" "${mac_ssh[@]}" root@127.0.0.1 "cat >/dev/null"; }

cipher_run() {  # name cipher mac
  local name=$1 c=$2 m=$3 a b
  mac_ours=(); mac_ssh=()
  if [ -n "$m" ]; then mac_ssh=(-m "$m"); mac_ours=(--mac "$m"); fi
  if want "ssh_download_ratio_$name"; then
    read -r a b < <(median_pair down_ours down_ssh "$c")
    echo "ssh_download_ratio_$name: $(python3 -c "print(round($b / $a, 3))")"
  fi
  if [ "$name" != aes128ctr ] && want "ssh_download_pipe_ratio_$name"; then
    read -r a b < <(median_pair pipe_ours pipe_ssh "$c")
    echo "ssh_download_pipe_ratio_$name: $(python3 -c "print(round($b / $a, 3))")"
  fi
  if want "ssh_upload_ratio_$name"; then
    read -r a b < <(median_pair up_ours up_ssh "$c")
    echo "ssh_upload_ratio_$name: $(python3 -c "print(round($b / $a, 3))")"
  fi
}
cipher_run chacha20 chacha20-poly1305@openssh.com ""
cipher_run aes256gcm aes256-gcm@openssh.com ""
cipher_run aes128ctr aes128-ctr hmac-sha2-256-etm@openssh.com

# Steady state: the bytes only. A reader stamps the first and the last byte
# of the download (whoever sends them), so neither connect is timed, and both
# clients use the same key exchange and cipher.
steady_size=${KORVANE_BENCH_STEADY_BYTES:-4294967296}
steady_reader="$d/steady.py"
cat >"$steady_reader" <<'PY'
import os, sys, time
want = int(sys.argv[1]); got = 0; first = None; lead = 0; buf = 1 << 20
while True:
    b = os.read(0, buf)
    if not b: break
    if first is None: first = time.monotonic(); lead = len(b)
    got += len(b)
end = time.monotonic()
if got != want or first is None or end <= first:
    print(f"short: {got} of {want}", file=sys.stderr); print(0); sys.exit(0)
print((got - lead) / (1 << 20) / (end - first))
PY
steady_ours() { ours -n --kex curve25519-sha256 --cipher "$1" 127.0.0.1 "$port" root "head -c $steady_size /dev/zero" \
                | python3 "$steady_reader" "$steady_size"; }
steady_ssh() { ssh "${ssh_opts[@]}" -n -o KexAlgorithms=curve25519-sha256 -c "$1" root@127.0.0.1 \
                 "head -c $steady_size /dev/zero" | python3 "$steady_reader" "$steady_size"; }
steady_run() {  # name cipher
  local a=() b=()
  for _ in $(seq "$runs"); do
    a+=("$(steady_ours "$2")"); b+=("$(steady_ssh "$2")")
  done
  echo "steady $1 MiB/s: ours ${a[*]} / ssh ${b[*]}" >&2
  local ma mb
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  echo "ssh_steady_mibs_$1: $(python3 -c "print(round($ma, 1))")"
  echo "ssh_steady_openssh_mibs_$1: $(python3 -c "print(round($mb, 1))")"
  echo "ssh_steady_ratio_$1: $(python3 -c "print(round($ma / $mb, 3) if $mb > 0 else 0)")"
}
if want ssh_steady_ratio_chacha20 || want ssh_steady_mibs_chacha20; then steady_run chacha20 chacha20-poly1305@openssh.com; fi
if want ssh_steady_ratio_aes256gcm || want ssh_steady_mibs_aes256gcm; then steady_run aes256gcm aes256-gcm@openssh.com; fi

if want ssh_connect_ratio; then
  n=20
  t0=$(now); for _ in $(seq $n); do ours -n 127.0.0.1 "$port" root true; done; t1=$(now)
  a=$(elapsed "$t0" "$t1")
  t0=$(now); for _ in $(seq $n); do ssh "${ssh_opts[@]}" -n -o KexAlgorithms=curve25519-sha256 root@127.0.0.1 true; done; t1=$(now)
  b=$(elapsed "$t0" "$t1")
  echo "ssh_connect_ratio: $(python3 -c "print(round($a / $b, 3))")"
fi

if want ssh_peak_rss_ratio; then
  a=$( { /usr/bin/time -f "%M" "$probe" -i "$d/id" --accept-any-host-key -n --cipher chacha20-poly1305@openssh.com \
        127.0.0.1 "$port" root "head -c $size /dev/zero" >/dev/null; } 2>&1 | tail -n1)
  b=$( { /usr/bin/time -f "%M" ssh "${ssh_opts[@]}" -n -c chacha20-poly1305@openssh.com root@127.0.0.1 \
        "head -c $size /dev/zero" >/dev/null; } 2>&1 | tail -n1)
  echo "peak RSS KiB: ours $a, ssh $b" >&2
  echo "ssh_peak_rss_ratio: $(python3 -c "print(round($a / $b, 3))")"
fi

if want ssh_download_cpu_ratio_chacha20; then
  cpu_best() {  # command... ; prints the least user+system seconds of three runs
    local best="" t
    for _ in 1 2 3; do
      t=$( { /usr/bin/time -f "%U %S" "$@" >/dev/null; } 2>&1 | tail -n1 | python3 -c "import sys; u, s = sys.stdin.read().split(); print(float(u) + float(s))")
      if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)"; then best=$t; fi
    done
    echo "$best"
  }
  a=$(cpu_best "$probe" -i "$d/id" --accept-any-host-key -n --cipher chacha20-poly1305@openssh.com \
        127.0.0.1 "$port" root "head -c $size /dev/zero")
  b=$(cpu_best ssh "${ssh_opts[@]}" -n -c chacha20-poly1305@openssh.com root@127.0.0.1 "head -c $size /dev/zero")
  echo "download CPU seconds: ours $a, ssh $b" >&2
  echo "ssh_download_cpu_ratio_chacha20: $(python3 -c "print(round($a / $b, 3))")"
fi

# Key-exchange cost on our side (our computation per exchange, best of 10)
# against paramiko, which has the hybrid added as a kex class.
kex_best() {  # port kex
  local best="" us
  for _ in $(seq 10); do
    us=$(SSHPROBE_PASSWORD=bench-pw "$probe" -v -n --accept-any-host-key --kex "$2" 127.0.0.1 "$1" u true 2>&1 \
         | sed -n 's/^kex-client-us: //p')
    [ -n "$us" ] || continue
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  echo "$best"
}
if want ssh_kex_mlkem768x25519_us || want ssh_kex_curve25519_us; then
  ssh-keygen -q -t ed25519 -N '' -f "$d/paramiko_hk"
  python3 "$(dirname "$0")/../ssh/proto/tests/data/paramiko_server.py" "$d/paramiko_port" "$d/paramiko_hk" bench-pw \
    >"$d/paramiko.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -f "$d/paramiko_port" ] && break; sleep 0.05; done
  pport=$(cat "$d/paramiko_port")
  if want ssh_kex_mlkem768x25519_us; then
    echo "ssh_kex_mlkem768x25519_us: $(kex_best "$pport" mlkem768x25519-sha256)"
  fi
  if want ssh_kex_curve25519_us; then
    echo "ssh_kex_curve25519_us: $(kex_best "$pport" curve25519-sha256@libssh.org)"
  fi
fi

if want ssh_rekey_stall_ms; then
  rport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  start_sshd rekey "$rport" <<<"RekeyLimit 64M"
  us=$("$probe" -v -i "$d/id" --accept-any-host-key -n 127.0.0.1 "$rport" root "head -c 268435456 /dev/zero" \
       2>&1 >/dev/null | sed -n 's/^last-kex-us: //p')
  echo "ssh_rekey_stall_ms: $(python3 -c "print(round($us / 1000, 3))")"
fi
