#pragma once
// The one system call of the local side that tests cannot provoke here: file
// systems without RENAME_NOREPLACE (NFS, CIFS, FUSE) answer it with EINVAL.
// Tests swap the call; the program always uses renameat2.
namespace korvane::sftp::browser::local::faults {

using RenameNoReplace = int (*)(int olddir, const char* oldname, int newdir, const char* newname);
int rename_noreplace(int olddir, const char* oldname, int newdir, const char* newname);
// nullptr restores renameat2.
void set_rename_noreplace(RenameNoReplace fn);

}  // namespace korvane::sftp::browser::local::faults
