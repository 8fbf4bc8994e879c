#pragma once
// A host's start-up snippet, typed into its session once the session is
// ready: the run waits at most its limit (30 s) for the ready state, takes
// the text from the host book (checked against the snippet the values were
// asked for), and reports what became of it. A run that ends without sending
// is not tried again.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>

#include "common/cancel.h"
#include "core/services/startup_snippet.h"

namespace korvane::core::session {
class SessionService;
}
namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::services {

// A snippet that is gone is "core.not_found", one changed since the preview
// "core.already_exists", a refused send the terminal's error; a cancel "core.cancelled".
asio::awaitable<Result<StartupRunOutcome>> run_on_connect(std::shared_ptr<session::SessionService> service,
                                                          std::shared_ptr<hostbook::HostBook> book,
                                                          PendingSnippetRun request, Cancel cancel = {});

}  // namespace korvane::core::services
