// Preloaded into korvane-desktop by scripts/function-order, never shipped.
// At start it puts a breakpoint on the first byte of every function named in
// $FUNCTION_ORDER_STARTS (offsets into the executable, sorted, one hex number a
// line). A function's first call traps once: its byte goes back, the call goes
// on, and its offset is written to $FUNCTION_ORDER_OUT/<pid>.txt. So the list
// is in the order functions are first called, of the very binary that ships.
// Every other program the journeys start (shells, peers) is left alone.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

static uintptr_t bias;
static uintptr_t* starts;
static unsigned char* saved;
static unsigned char* hit;
static size_t count;
static int out = -1;

static long find(uintptr_t offset) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (starts[mid] < offset) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && starts[lo] == offset ? (long)lo : -1;
}

static void on_trap(int sig, siginfo_t* info, void* context) {
  (void)info;
  ucontext_t* uc = context;
  const uintptr_t at = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP] - 1;
  const long i = find(at - bias);
  if (i < 0) {  // not one of ours: the trap it would have been
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  *(volatile unsigned char*)at = saved[i];
  uc->uc_mcontext.gregs[REG_RIP] = (greg_t)at;
  if (__atomic_exchange_n(&hit[i], 1, __ATOMIC_RELAXED)) return;  // two threads at once
  char line[24];
  int n = sizeof line;
  line[--n] = '\n';
  uintptr_t v = starts[i];
  do line[--n] = "0123456789abcdef"[v & 15];
  while (v >>= 4);
  const int saved_errno = errno;
  if (write(out, line + n, sizeof line - (size_t)n) < 0) {
  }
  errno = saved_errno;
}

// The executable is the first object; its code segments become writable.
static int unlock_code(struct dl_phdr_info* obj, size_t size, void* data) {
  (void)size;
  (void)data;
  bias = obj->dlpi_addr;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  for (int i = 0; i < obj->dlpi_phnum; ++i) {
    const ElfW(Phdr)* p = &obj->dlpi_phdr[i];
    if (p->p_type != PT_LOAD || !(p->p_flags & PF_X)) continue;
    const uintptr_t from = (bias + p->p_vaddr) & ~(page - 1), to = bias + p->p_vaddr + p->p_memsz;
    if (mprotect((void*)from, to - from, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return -1;
  }
  return 1;
}

__attribute__((constructor)) static void set_traps(void) {
  const char* list = getenv("FUNCTION_ORDER_STARTS");
  const char* dir = getenv("FUNCTION_ORDER_OUT");
  if (!list || !dir || strcmp(program_invocation_short_name, "korvane-desktop") != 0) return;
  FILE* in = fopen(list, "r");
  if (!in) return;
  size_t cap = 1 << 16;
  starts = malloc(cap * sizeof *starts);
  for (unsigned long v; fscanf(in, "%lx", &v) == 1;) {
    if (count == cap) starts = realloc(starts, (cap *= 2) * sizeof *starts);
    starts[count++] = v;
  }
  fclose(in);
  saved = malloc(count);
  hit = calloc(count, 1);
  if (dl_iterate_phdr(unlock_code, NULL) != 1) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/%d.txt", dir, (int)getpid());
  out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_trap;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGTRAP, &sa, NULL);
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = (unsigned char*)(bias + starts[i]);
    saved[i] = *p;
    *p = 0xCC;
  }
}
