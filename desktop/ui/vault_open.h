#pragma once
// The vault's open and the retaking of its LOCK, as core calls whose
// outcomes come back on the UI thread.
#include <functional>
#include <memory>
#include <optional>

#include "common/secret.h"
#include "core/boot/entered.h"
#include "desktop/workspace/hosts/host_book_backend.h"

namespace korvane::desktop::ui {

using ReportSink = std::function<void(const std::shared_ptr<core::hostbook::HostBook>& book)>;
using ViewSink = std::function<void(Result<workspace::BookView>)>;

// Opens the vault with `secret` and reads the host list's view in the same
// call. The outcome comes through the UI thread's queue; the function handed
// back gives it over at once when it is already in, so that a frame the UI is
// about to draw shows it. `opened` runs on the UI thread once the secret has
// opened the vault's key, before its document is read.
std::function<void()> open_in_core(std::optional<SecretString> secret, core::boot::Entered entered, ReportSink report,
                                   ViewSink view, std::function<void(Result<void>)> done,
                                   std::function<void()> opened = {});

// Takes the vault's LOCK back once the other copy has quit.
void retake_in_core(std::function<void(Result<void>)> done);

}  // namespace korvane::desktop::ui
