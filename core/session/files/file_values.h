#pragma once
// The values the files page shows and builds paths from: a folder's listing
// and its entries, remote paths and names, and the file URLs a drop or a
// shell's directory report brings. The page takes them from here, not from
// the browser below.
#include "sftp/browser/compare.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/remote_path.h"
#include "ssh/connection/directory_report.h"

namespace korvane::core::session::files {

using sftp::browser::Browser;
using sftp::browser::CompareOutcome;
using sftp::browser::CompareResult;
using sftp::browser::Entry;
using sftp::browser::EntryKind;
using sftp::browser::FileName;
using sftp::browser::kPartSuffix;
using sftp::browser::LinkTarget;
using sftp::browser::Listing;
using sftp::browser::ListingOptions;
using sftp::browser::RemotePath;
using sftp::browser::sort_key_of;
using sftp::browser::split_parent;
namespace listing = sftp::browser::listing;
using ssh::parse_file_url_path;

}  // namespace korvane::core::session::files
