/*
 * Sends each no-replace rename through one replaceable function pointer that starts out at
 * renameat2.
 */
#include "sftp/browser/local_faults.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>

namespace korvane::sftp::browser::local::faults {
namespace {
int real_rename(int od, const char* on, int nd, const char* nn) { return ::renameat2(od, on, nd, nn, RENAME_NOREPLACE); }
// Atomic, so a swap while another thread renames is seen whole.
std::atomic<RenameNoReplace> g_rename{&real_rename};
}  // namespace

int rename_noreplace(int od, const char* on, int nd, const char* nn) { return g_rename.load()(od, on, nd, nn); }
void set_rename_noreplace(RenameNoReplace fn) { g_rename = fn ? fn : &real_rename; }

}  // namespace korvane::sftp::browser::local::faults
