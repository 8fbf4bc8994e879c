/*
 * Binds the settings pages' callbacks to coroutines that run on the host book. Each function fills
 * a struct of callbacks, and each callback hands a coroutine and the page's `done` to the
 * backend's run(), so a page needs no knowledge of the book. The callbacks share ownership of the
 * backend, which therefore lives at least as long as the last copy of one of them.
 */
#include "desktop/workspace/settings/settings_backend.h"

#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::settings {

namespace sc = core::hostbook::settings_calls;
using core::hostbook::HostBook;

TerminalCalls host_book_terminal_calls(std::shared_ptr<HostBookBackend> book) {
  TerminalCalls c;
  c.load = [book](std::function<void(Result<TerminalValues>)> done) {
    book->run<Result<TerminalValues>>(
        [](HostBook& b) -> asio::awaitable<Result<TerminalValues>> { co_return co_await sc::terminal_values(b); },
        std::move(done));
  };
  // The coroutine body starts only when it is awaited and reads `size` from the lambda object, so
  // run() has to keep that object until the coroutine has ended. The same holds for each setter
  // below that captures a value.
  c.set_font_size = [book](std::uint8_t size, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [size](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_font_size(b, size); },
        std::move(done));
  };
  c.set_appearance = [book](Appearance a, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [a](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_appearance(b, a); },
        std::move(done));
  };
  c.set_cursor = [book](CursorStyle s, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [s](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_cursor_style(b, s); },
        std::move(done));
  };
  c.set_scrollback = [book](std::uint32_t lines, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [lines](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_scrollback_lines(b, lines); },
        std::move(done));
  };
  c.set_cursor_blink = [book](bool blink, TerminalCalls::Done done) {
    book->run<Result<void>>(
        [blink](HostBook& b) -> asio::awaitable<Result<void>> { co_return co_await sc::set_cursor_blink(b, blink); },
        std::move(done));
  };
  return c;
}

// The setters here answer with a GeneralValues, as load does, while the terminal setters answer
// only success or an error. A caller can thus take the values from the answer without a second
// load.
GeneralCalls host_book_general_calls(std::shared_ptr<HostBookBackend> book) {
  using R = Result<GeneralValues>;
  GeneralCalls c;
  c.load = [book](GeneralCalls::Done done) {
    book->run<R>([](HostBook& b) -> asio::awaitable<R> { co_return co_await sc::general_values(b); }, std::move(done));
  };
  c.set_language = [book](LanguageChoice l, GeneralCalls::Done done) {
    book->run<R>([l](HostBook& b) -> asio::awaitable<R> { co_return co_await sc::set_language(b, l); }, std::move(done));
  };
  c.set_restore_tabs = [book](bool v, GeneralCalls::Done done) {
    book->run<R>([v](HostBook& b) -> asio::awaitable<R> { co_return co_await sc::set_restore_tabs(b, v); },
                 std::move(done));
  };
  c.set_show_hidden = [book](bool v, GeneralCalls::Done done) {
    book->run<R>([v](HostBook& b) -> asio::awaitable<R> { co_return co_await sc::set_show_hidden(b, v); },
                 std::move(done));
  };
  c.set_new_shell = [book](bool v, GeneralCalls::Done done) {
    book->run<R>([v](HostBook& b) -> asio::awaitable<R> { co_return co_await sc::set_new_shell(b, v); },
                 std::move(done));
  };
  c.set_mux_discovery = [book](MuxDiscovery m, GeneralCalls::Done done) {
    book->run<R>([m](HostBook& b) -> asio::awaitable<R> { co_return co_await sc::set_mux_discovery(b, m); },
                 std::move(done));
  };
  return c;
}

}  // namespace korvane::desktop::workspace::settings
