/*
 * Carries out the export page's run and preview calls on the host book. Both hand book->run an
 * operation on the HostBook and a callback that turns its Result into the page's own types, so
 * core errors do not reach the page. The closures share ownership of the backend, which therefore
 * lives as long as the returned calls.
 */
#include "desktop/workspace/export/export_backend.h"

#include "common/log.h"
#include "core/hostbook/export_job.h"
#include "core/hostbook/export_preview.h"
#include "core/mux/approval_audit.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::exports {

namespace ej = core::hostbook::export_job;
using core::hostbook::HostBook;

ExportCalls host_book_export_calls(std::shared_ptr<HostBookBackend> book) {
  ExportCalls c;
  c.run = [book](ExportChoice choice, std::function<void(ExportOutcome)> done) {
    ej::Input in;
    in.ssh_config = choice.ssh_config;
    in.known_hosts = choice.known_hosts;
    in.key_files = choice.key_files;
    in.json_file = choice.json_file;
    // Leaving secrets out wins over a passphrase. The test is for a null pointer, so an empty
    // passphrase must arrive as null to select plain.
    in.secret_mode = !choice.include_secrets ? ej::SecretMode::withheld
                     : choice.passphrase      ? ej::SecretMode::passphrase
                                              : ej::SecretMode::plain;
    // Moved after the mode was chosen, since the choice above still reads the pointer.
    in.passphrase = std::move(choice.passphrase);
    in.approval_log = [](std::string_view audit) { return core::multiplexer::approval::export_json(audit); };
    std::filesystem::path destination = choice.destination;
    using R = Result<ej::Outcome>;
    // The coroutine reads in and destination from this closure, so the closure must stay alive
    // until the coroutine ends.
    auto op = [in = std::move(in), destination = std::move(destination)](HostBook& b) -> asio::awaitable<R> {
      co_return co_await ej::run(b, destination, in);
    };
    book->run<R>(std::move(op), [done = std::move(done)](R r) {
      ExportOutcome out;
      using K = ExportOutcome::Kind;
      if (r) {
        out.path = r->folder.string();
        // A report beside the folder means the export was made, but not in full.
        out.kind = r->report ? K::partial : K::complete;
      } else {
        // An existing target is kept apart from other failures because the page has its own
        // message for it.
        out.kind = r.error().code == ErrorCode::already_exists ? K::exists : K::failed;
        // The code and the field at fault only: details may name paths.
        const auto field = r.error().detail("field");
        log::logger("korvane_desktop::export")->warn("export failed: {}{}{}", r.error().key, field.empty() ? "" : " field ", field);
      }
      done(std::move(out));
    });
  };
  c.preview = [book](std::function<void(std::optional<ExportPreview>)> done) {
    namespace ep = core::hostbook::export_preview;
    using R = Result<ep::Preview>;
    auto op = [](HostBook& b) -> asio::awaitable<R> { co_return co_await ep::load(b); };
    book->run<R>(std::move(op), [done = std::move(done)](R r) {
      // The reason is dropped: the page gets no preview and shows the tree without key names.
      if (!r) return done(std::nullopt);
      done(ExportPreview{std::move(r->key_file_names), std::move(r->secret_key_file_names), r->hosts, r->groups,
                         r->keys, r->tunnels, r->snippets, r->hardware_keys});
    });
  };
  return c;
}

}  // namespace korvane::desktop::workspace::exports
