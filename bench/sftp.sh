#!/usr/bin/env bash
# SFTP figures: sftpprobe (our transfer jobs and browser) against OpenSSH's
# sftp on one private sshd (its sftp-server), chacha20-poly1305 on both sides.
# sftp runs through a ControlMaster connection opened first and ours times
# only the operation after its sign-in, so neither side pays the connect.
# Files live on a tmpfs of the bench's own. Medians of interleaved runs.
#   sftp_get_ratio       our MiB/s / sftp's for a 1 GiB download      (goal >= 1)
#   sftp_put_ratio       the same for a 1 GiB upload                  (goal >= 1)
#   sftp_put_peak_rss_ratio  peak RSS of the 1 GiB upload, ours / OpenSSH's, where
#                        OpenSSH's is sftp's own plus its ssh child's, which makes the
#                        connection itself here (through the ControlMaster the master's
#                        process would hold the transport); each process's VmHWM read
#                        every 10 ms until it ends, medians of interleaved runs  (goal <= 1)
#   sftp_tree_put_ratio  sftp's time / ours for a folder of 10000 files of 4 KiB (put -r)  (goal >= 1)
#   sftp_list_ratio      sftp's time (ls -1) / ours for a folder of 100000 entries         (goal >= 1)
#   sftp_files_put_ratio sftp's time (put -r) / ours for 5000 files of 4 KiB sent as one
#                        selection: one job per file on the window's two transfer clients,
#                        each job with its journal in a data folder on the disk, as a
#                        user's is (not the tmpfs)                                          (goal >= 1)
#   sftp_files_put_unjournaled_ratio  the same with no journal on our side: what the
#                        journal's flushes cost against what the requests cost
#   sftp_round_trip_ratio sftp's time per request / ours: 2000 single requests one after
#                        another on one session (ours stat on the core runtime's threads,
#                        sftp's df: one request, one reply)
set -euo pipefail
prefix=${1:-}
build=${KORVANE_BUILD_DIR:-$(dirname "$0")/../build/release}
probe="$build/tools/sftpprobe/sftpprobe"
[ -x "$probe" ] || { echo "sftpprobe not built" >&2; exit 0; }
[ -x /usr/sbin/sshd ] && [ -x /usr/lib/openssh/sftp-server ] || { echo "sshd or sftp-server missing" >&2; exit 0; }
[ "$(id -u)" = 0 ] || { echo "needs root for sshd and the tmpfs" >&2; exit 0; }
want() { [[ -z "$prefix" || "$1" == "$prefix"* || "$prefix" == "$1"* ]]; }
want sftp_ || exit 0

d=$(mktemp -d /tmp/korvane-bench-sftp.XXXXXX)
chmod 755 "$d"
pids=()
fs="$d/fs"
mkdir -p "$fs"
cleanup() {
  [ -S "$d/cm" ] && ssh -S "$d/cm" -O exit root@127.0.0.1 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  mountpoint -q "$fs" && umount "$fs"
  rm -rf "$d"
}
trap cleanup EXIT
mount -t tmpfs -o size=3500m,mode=755 tmpfs "$fs"
ssh-keygen -q -t ed25519 -N '' -f "$d/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$d/id"
mkdir -p "$d/auth" && cp "$d/id.pub" "$d/auth/root" && chmod 644 "$d/auth/root"
mkdir -p -m 0755 /run/sshd
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# sftp-server starts through root's login shell; bash skips its rc file when
# it is not the first level, so a slow rc file (one waiting on a lock for up
# to a minute) times neither side.
cat >"$d/sshd.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $d/host_ed25519
PidFile $d/sshd.pid
AuthorizedKeysFile $d/auth/%u
PermitRootLogin yes
StrictModes no
UsePAM no
LogLevel ERROR
Subsystem sftp /usr/lib/openssh/sftp-server
SetEnv SHLVL=1
EOF
/usr/sbin/sshd -D -e -f "$d/sshd.conf" >"$d/sshd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done

cipher=chacha20-poly1305@openssh.com
ssh_opts=(-F /dev/null -x -a -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
          -o LogLevel=ERROR -i "$d/id" -p "$port" -c "$cipher" -o ControlPath="$d/cm")
ssh "${ssh_opts[@]}" -M -N -o ControlMaster=yes -o ControlPersist=no root@127.0.0.1 &
pids+=($!)
for _ in $(seq 200); do [ -S "$d/cm" ] && break; sleep 0.05; done
[ -S "$d/cm" ] || { echo "the ControlMaster did not start" >&2; exit 1; }
sftp_batch() {  # batch lines on stdin
  sftp -q -F /dev/null -o ControlPath="$d/cm" -o ControlMaster=no -o BatchMode=yes -b - root@127.0.0.1 >/dev/null
}
data="$fs/data"
mkdir -p "$data"
ours() {  # operation and paths; prints the seconds the operation took
  "$probe" -i "$d/id" --accept-any-host-key --cipher "$cipher" 127.0.0.1 "$port" root "$@" --data "$data" \
    | sed -n 's/^seconds: //p'
}
now() { date +%s.%N; }
py() { python3 -c "print($1)"; }
runs=${KORVANE_BENCH_RUNS:-5}
median() { python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
size=1073741824

# pair NAME OURS-FN SFTP-FN RESET-FN: prints "ours sftp" median seconds.
pair() {
  local a=() b=() t0 t1 s
  for _ in $(seq "$runs"); do
    "$4"; s=$("$2"); [ -n "$s" ] || { echo "sftp bench: $1: our run failed" >&2; exit 1; }; a+=("$s")
    "$4"; t0=$(now); "$3"; t1=$(now); b+=("$(py "$t1 - $t0")")
  done
  "$4"
  echo "$1: ours ${a[*]} / sftp ${b[*]} s" >&2
  echo "$(median "${a[@]}") $(median "${b[@]}")"
}
same_size() {  # path: the file must hold every byte
  local n; n=$(stat -c %s "$1")
  [ "$n" = "$size" ] || { echo "sftp bench: $1 has $n bytes, not $size" >&2; exit 1; }
}

if want sftp_get_ratio; then
  mkdir -p "$fs/remote" "$fs/local"
  head -c $size /dev/urandom >"$fs/remote/big"
  get_reset() { rm -f "$fs/local/"*; rm -rf "$data"; mkdir -p "$data"; }
  get_ours() { ours get "$fs/remote/big" "$fs/local/big"; same_size "$fs/local/big"; }
  get_sftp() { echo "get $fs/remote/big $fs/local/big" | sftp_batch; same_size "$fs/local/big"; }
  read -r a b < <(pair sftp_get get_ours get_sftp get_reset)
  echo "sftp_get_mibs_ours: $(py "round(1024 / $a, 1)")"
  echo "sftp_get_mibs_sftp: $(py "round(1024 / $b, 1)")"
  echo "sftp_get_ratio: $(py "round($b / $a, 3)")"
  rm -rf "$fs/remote" "$fs/local"
fi

if want sftp_put_ratio; then
  mkdir -p "$fs/remote" "$fs/local"
  head -c $size /dev/urandom >"$fs/local/big"
  put_reset() { rm -f "$fs/remote/"*; rm -rf "$data"; mkdir -p "$data"; }
  put_ours() { ours put "$fs/local/big" "$fs/remote/big"; same_size "$fs/remote/big"; }
  put_sftp() { echo "put $fs/local/big $fs/remote/big" | sftp_batch; same_size "$fs/remote/big"; }
  read -r a b < <(pair sftp_put put_ours put_sftp put_reset)
  echo "sftp_put_mibs_ours: $(py "round(1024 / $a, 1)")"
  echo "sftp_put_mibs_sftp: $(py "round(1024 / $b, 1)")"
  echo "sftp_put_ratio: $(py "round($b / $a, 3)")"
  rm -rf "$fs/remote" "$fs/local"
fi

if want sftp_put_peak_rss_ratio; then
  mkdir -p "$fs/remote" "$fs/local"
  head -c $size /dev/urandom >"$fs/local/big"
  # Runs a command and prints the sum of the peaks (VmHWM, KiB) of it and of
  # every process under it, nothing when it failed. /usr/bin/time would give
  # only the largest one.
  cat >"$d/peak.py" <<'EOF'
import os, subprocess, sys, time
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
peak = {}
def tree(pid):
    out, i = [pid], 0
    while i < len(out):
        try:
            for t in os.listdir(f"/proc/{out[i]}/task"):
                with open(f"/proc/{out[i]}/task/{t}/children") as f:
                    out += [int(x) for x in f.read().split()]
        except OSError:
            pass
        i += 1
    return out
while p.poll() is None:
    for pid in tree(p.pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak[pid] = max(peak.get(pid, 0), int(line.split()[1]))
        except OSError:
            pass
    time.sleep(0.01)
print(sum(peak.values()) if p.returncode == 0 else "")
EOF
  echo "put $fs/local/big $fs/remote/big" >"$d/put-batch"
  a=() b=()
  for _ in $(seq "$runs"); do
    rm -f "$fs/remote/"*; rm -rf "$data"; mkdir -p "$data"
    k=$(python3 "$d/peak.py" "$probe" -i "$d/id" --accept-any-host-key --cipher "$cipher" 127.0.0.1 "$port" root \
        put "$fs/local/big" "$fs/remote/big" --data "$data")
    [ -n "$k" ] || { echo "sftp bench: our upload failed" >&2; exit 1; }
    same_size "$fs/remote/big"; a+=("$k")
    rm -f "$fs/remote/"*
    k=$(python3 "$d/peak.py" sftp -q -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i "$d/id" -P "$port" -c "$cipher" -b "$d/put-batch" root@127.0.0.1)
    [ -n "$k" ] || { echo "sftp bench: sftp's upload failed" >&2; exit 1; }
    same_size "$fs/remote/big"; b+=("$k")
  done
  echo "sftp_put_peak_rss: ours ${a[*]} / sftp+ssh ${b[*]} KiB" >&2
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  echo "sftp_put_peak_rss_kib_ours: $ma"
  echo "sftp_put_peak_rss_kib_sftp: $mb"
  echo "sftp_put_peak_rss_ratio: $(py "round($ma / $mb, 3)")"
  rm -rf "$fs/remote" "$fs/local"
fi

if want sftp_tree_put_ratio; then
  mkdir -p "$fs/remote" "$fs/local/tree"
  python3 - "$fs/local/tree" <<'EOF'
import os, sys
root = sys.argv[1]
block = os.urandom(4096)
for i in range(100):
    sub = os.path.join(root, "d%02d" % i)
    os.mkdir(sub)
    for j in range(100):
        with open(os.path.join(sub, "f%03d" % j), "wb") as f:
            f.write(block)
EOF
  tree_reset() { rm -rf "$fs/remote/tree" "$data"; mkdir -p "$data"; }
  tree_check() { local n; n=$(find "$fs/remote/tree" -type f | wc -l)
    [ "$n" = 10000 ] || { echo "sftp bench: $n files arrived, not 10000" >&2; exit 1; }; }
  tree_ours() { ours put-r "$fs/local/tree" "$fs/remote"; tree_check; }
  tree_sftp() { echo "put -r $fs/local/tree $fs/remote/tree" | sftp_batch; tree_check; }
  read -r a b < <(pair sftp_tree_put tree_ours tree_sftp tree_reset)
  echo "sftp_tree_put_ratio: $(py "round($b / $a, 3)")"
  rm -rf "$fs/remote" "$fs/local"
fi

if want sftp_list_ratio; then
  mkdir -p "$fs/remote/many"
  python3 - "$fs/remote/many" <<'EOF'
import os, sys
d = os.open(sys.argv[1], os.O_RDONLY)
for i in range(100000):
    os.close(os.open("file%06d" % i, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=d))
EOF
  list_reset() { :; }
  list_ours() { ours ls "$fs/remote/many"; }
  list_sftp() { echo "ls -1 $fs/remote/many" | sftp_batch; }
  read -r a b < <(pair sftp_list list_ours list_sftp list_reset)
  echo "sftp_list_ratio: $(py "round($b / $a, 3)")"
  rm -rf "$fs/remote"
fi

if want sftp_files_put_ratio; then
  mkdir -p "$fs/remote" "$fs/local/sel"
  python3 - "$fs/local/sel" <<'EOF'
import os, sys
block = os.urandom(4096)
for i in range(5000):
    with open(os.path.join(sys.argv[1], "f%04d" % i), "wb") as f:
        f.write(block)
EOF
  disk_data="$d/disk-data"
  files_reset() { rm -rf "$fs/remote/sel" "$disk_data"; mkdir -p "$disk_data"; }
  files_check() { local n; n=$(find "$fs/remote/sel" -type f | wc -l)
    [ "$n" = 5000 ] || { echo "sftp bench: $n files arrived, not 5000" >&2; exit 1; }; }
  files_ours() {
    "$probe" -i "$d/id" --accept-any-host-key --cipher "$cipher" 127.0.0.1 "$port" root put-r-files "$fs/local/sel" \
      "$fs/remote" --jobs "${KORVANE_BENCH_TRANSFERS:-2}" --data "$disk_data" | sed -n 's/^seconds: //p'
    files_check
  }
  files_sftp() { echo "put -r $fs/local/sel $fs/remote/sel" | sftp_batch; files_check; }
  read -r a b < <(pair sftp_files_put files_ours files_sftp files_reset)
  echo "sftp_files_put_ratio: $(py "round($b / $a, 3)")"
  if want sftp_files_put_unjournaled_ratio; then
    files_bare() {
      "$probe" -i "$d/id" --accept-any-host-key --cipher "$cipher" 127.0.0.1 "$port" root put-r-files "$fs/local/sel" \
        "$fs/remote" --jobs "${KORVANE_BENCH_TRANSFERS:-2}" 2>/dev/null | sed -n 's/^seconds: //p'
      files_check
    }
    read -r a b < <(pair sftp_files_put_unjournaled files_bare files_sftp files_reset)
    echo "sftp_files_put_unjournaled_ratio: $(py "round($b / $a, 3)")"
  fi
  rm -rf "$fs/remote" "$fs/local" "$disk_data"
fi

if want sftp_round_trip_ratio; then
  mkdir -p "$fs/remote"
  echo x >"$fs/remote/one"
  n=2000
  python3 -c "print('\\n'.join(['df $fs/remote'] * $n))" >"$d/df-batch"
  echo "df $fs/remote" >"$d/df-one"
  a=() b=()
  for _ in $(seq "$runs"); do
    # On the core runtime's threads, as the window's sessions run.
    us=$(KORVANE_PROBE_ON_RUNTIME=1 "$probe" -i "$d/id" --accept-any-host-key --cipher "$cipher" 127.0.0.1 "$port" root stat-loop "$fs/remote/one" "$n" \
      | sed -n 's/^round_trip_us: //p')
    [ -n "$us" ] || { echo "sftp bench: stat-loop failed" >&2; exit 1; }
    a+=("$us")
    # sftp's session start (through the ControlMaster) taken off with a one-line batch.
    t0=$(now); sftp_batch <"$d/df-one"; t1=$(now); sftp_batch <"$d/df-batch"; t2=$(now)
    b+=("$(py "max(1e-3, (($t2 - $t1) - ($t1 - $t0)) * 1e6 / ($n - 1))")")
  done
  echo "sftp_round_trip: ours ${a[*]} / sftp ${b[*]} us" >&2
  ma=$(median "${a[@]}"); mb=$(median "${b[@]}")
  echo "sftp_round_trip_us_ours: $ma"
  echo "sftp_round_trip_us_sftp: $(py "round($mb, 1)")"
  echo "sftp_round_trip_ratio: $(py "round($mb / $ma, 3)")"
  rm -rf "$fs/remote"
fi
