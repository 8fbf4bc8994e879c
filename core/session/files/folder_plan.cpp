/*
 * Turns a folder into a list of single file transfers and makes the target folders on the way.
 * Both directions read the source tree first, then create the folders, then pair each file's local
 * and remote path. A name that cannot be used on the target side goes to `skipped` and the plan
 * carries on; a folder that cannot be made ends it with an error.
 */
#include "core/session/files/folder_plan.h"

#include "sftp/browser/blocking.h"
#include "sftp/browser/local_tree.h"
#include "sftp/browser/tree.h"

namespace korvane::core::session::files {
namespace {

namespace sb = sftp::browser;
using K = sb::BrowserError::Kind;

CodedError local_error(const sb::BrowserError& e) {
  if (e.kind == K::too_many_items) return CodedError::core(ErrorCode::resource_exhausted);
  if (e.kind == K::invalid_path) return CodedError::core(ErrorCode::invalid_input);
  return CodedError::core(ErrorCode::local_io);
}

// Joins one name at a time so each is checked by itself: /srv with {a, b} passes /srv/a and gives
// /srv/a/b. One refused name refuses the whole path; no names give the base.
std::optional<sb::RemotePath> remote_below(sb::RemotePath base, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    auto next = sb::RemotePath::join(base, n);
    if (!next) return std::nullopt;
    base = std::move(*next);
  }
  return base;
}

}  // namespace

asio::awaitable<Result<FolderPlan>> plan_folder_upload(std::shared_ptr<sb::Browser> browser, std::string local_folder,
                                                       sb::RemotePath target) {
  auto walk = [local_folder] { return sb::local::walk(local_folder); };
  auto walked = co_await sb::on_pool(std::move(walk));
  // The outer result tells whether the pool ran the walk, the inner one how the walk went.
  if (!walked) co_return fail(CodedError::internal());
  if (!*walked) co_return fail(local_error(walked->error()));
  const auto& tree = **walked;
  FolderPlan plan;
  plan.skipped = tree.skipped;
  // Parents before children: the walk is breadth first.
  if (auto made = co_await sb::tree::ensure_dir(*browser, target); !made)
    co_return fail(CodedError::from_folder_listing(made.error()));
  for (const auto& f : tree.folders) {
    auto path = remote_below(target, f);
    if (!path) {
      // Whatever lies below this folder contains the same name, so it is refused and listed as
      // skipped in its turn.
      plan.skipped.push_back({f, sb::SkipReason::UnsafeName});
      continue;
    }
    if (auto made = co_await sb::tree::ensure_dir(*browser, *path); !made)
      co_return fail(CodedError::from_folder_listing(made.error()));
  }
  for (const auto& f : tree.files) {
    auto path = remote_below(target, f.relative);
    if (!path) {
      plan.skipped.push_back({f.relative, sb::SkipReason::UnsafeName});
      continue;
    }
    plan.files.push_back({f.path, path->text(), f.size});
  }
  co_return plan;
}

asio::awaitable<Result<FolderPlan>> plan_folder_download(std::shared_ptr<sb::Browser> browser, sb::RemotePath folder,
                                                         std::string local_parent, std::string name) {
  auto local_target = sb::download::local_path(local_parent, {name});
  if (!local_target) co_return fail_core(ErrorCode::invalid_input);
  if (auto is_folder = co_await sb::tree::require_folder(*browser, folder); !is_folder)
    co_return fail(CodedError::from_folder_listing(is_folder.error()));
  auto collected = co_await sb::tree::collect(*browser, folder);
  if (!collected) co_return fail(CodedError::from_folder_listing(collected.error()));
  FolderPlan plan;
  plan.skipped = collected->skipped;
  auto folders = collected->folders;
  auto make = [local_parent, name, folders]() -> bool {
    // Each level made with mkdirat and entered without following links.
    if (!sb::download::ensure_dir(local_parent, {name})) return false;
    for (const auto& f : folders) {
      // The names start at local_parent, so `name` goes in front: docs with {a, b} gives {docs, a,
      // b}.
      std::vector<std::string> names{name};
      names.insert(names.end(), f.begin(), f.end());
      if (!sb::download::ensure_dir(local_parent, names)) return false;
    }
    return true;
  };
  auto made = co_await sb::on_pool(std::move(make));
  // Unlike in the upload, a pool failure and a folder that cannot be made both give local_io here.
  if (!made || !*made) co_return fail_core(ErrorCode::local_io);
  for (const auto& f : collected->files) {
    // local_target already ends in `name`, so just the relative names are added.
    auto local = sb::download::local_path(*local_target, f.relative);
    if (!local) {
      plan.skipped.push_back({f.relative, sb::SkipReason::UnsafeName});
      continue;
    }
    plan.files.push_back({std::move(*local), f.path.text(), f.size});
  }
  co_return plan;
}

}  // namespace korvane::core::session::files
