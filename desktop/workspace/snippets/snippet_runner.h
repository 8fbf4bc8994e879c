#pragma once
// Running a saved snippet into a session tab, from the page or the palette:
// the fill dialog when it asks for values, the host book's text (checked
// against the snippet as it was shown, remembered values written), the
// question before several lines, then the text typed into the tab's terminal
// (pasted through its paste encoder when it has line breaks) and the tab shown.
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "core/session/session_input.h"
#include "desktop/workspace/snippets/snippet_backend.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::snippets {

class SnippetRunner {
public:
  // Writes text into a session's terminal; `confirmed`: the user said yes to
  // the restricted text (lines shown before they are sent).
  using Send = std::function<Result<void>(const std::string& session_id, core::session::SessionInput input,
                                          bool confirmed)>;
  SnippetRunner(WindowParts<TabsSummary, ModalSlot, Notices> window, SnippetBackend& backend)
      : tab_summary_(window.get<TabsSummary>()),
        modal_(window.get<ModalSlot>()),
        notices_(window.get<Notices>()),
        backend_(backend) {}
  ~SnippetRunner();
  void set_send(Send send) { send_ = std::move(send); }

  // The saved snippet as shown, into the tab of that session.
  // `title`: the fill dialog's, when not "Fill in {snippet}".
  void run(const vault::records::Snippet& shown, const std::string& session_id, std::string title = {});
  // A host's start-up snippet for its new session: the values asked first
  // when it has placeholders, then typed once the session is ready; values
  // still missing then skip it with a notice that names them.
  void run_startup(const vault::records::Snippet& shown, const std::string& session_id, std::string title);
  // The tab a run goes to: the active one, else none.
  std::optional<std::string> active_session() const;
  // The values the snippet asks for, through the fill dialog when it has
  // placeholders; `then` gets them (not called when the dialog is cancelled).
  using Values = std::vector<std::pair<std::string, SecretString>>;
  using Submit = std::function<void(Values)>;
  void with_values(const vault::records::Snippet& shown, Submit then);

private:
  void open_fill(const vault::records::Snippet& shown, const std::string& session_id, FillFields fields,
                 std::string title, Submit submit);
  void start_up(const vault::records::Snippet& shown, const std::string& session_id, Values values);
  void prepare(const vault::records::Snippet& shown, const std::string& session_id,
               std::vector<std::pair<std::string, SecretString>> values);
  void answered(const std::string& session_id, core::hostbook::snippets::RunAnswer answer);
  // `restricted`: lines that wait for the user's yes; `confirmed`: it was given.
  void deliver(const std::string& session_id, SecretString text, bool submit, bool restricted, bool confirmed);
  void notice(i18n::LocalText text);

  TabsSummary& tab_summary_;
  ModalSlot& modal_;
  Notices& notices_;
  SnippetBackend& backend_;
  Send send_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::snippets
