/*
 * Keeps a typed, pasted or composed secret as code points in two fixed buffers, one for accepted
 * text and one for the input method's unfinished composition, and hands it out as UTF-8. Key
 * presses, commits and pastes end in insert_text(), which appends; there is no caret to move.
 * take_secret() encodes and wipes, copy_secret() encodes and keeps. changed() tells a bound view
 * to read display_text() again. The time the field was shown decides which key presses count, so
 * keys queued before that are swallowed.
 */
#include "desktop/workspace/prompts/credential_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QtQml/qqml.h>

#include <cstdint>
#include <ctime>

namespace korvane::desktop::workspace {
namespace {

// Decodes one UTF-8 character; an invalid sequence gives U+FFFD and one byte.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
  // continuation byte gives 0 and is passed over alone, so decoding picks up again at the next
  // byte.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

void append_utf8(SecretString& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The X server (and a Wayland compositor) stamps input events with the
// monotonic clock in milliseconds, cut to 32 bits.
std::uint32_t input_clock_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cut to 32 bits wraps about every 49.7 days, just as the event stamps do, so the two stay
  // comparable.
  return std::uint32_t(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u);
}

// Whether an event stamped `stamp` was made before `shown`: keys typed while
// the window was busy and handed over only once the field was there. A stamp
// from another clock (far off either way) is taken as it comes.
bool typed_before(std::uint32_t stamp, std::uint32_t shown) {
  // The unsigned difference read as signed survives the wrap: shown at 5 and stamped 4294967290
  // gives 11, so the key came 11 ms too early. A stamp of 0 carries no time and is let through.
  const auto ahead = std::int32_t(shown - stamp);
  return stamp != 0 && ahead > 0 && ahead < 60'000;
}

}  // namespace

void wipe(QString& s) {
  if (s.isEmpty()) return;
  secure_zero(s.data(), static_cast<std::size_t>(s.size()) * sizeof(QChar));  // data() detaches: only our copy
  s.clear();
}

CredentialField::CredentialField(QQuickItem* parent)
    : QQuickItem(parent), secret_(new char32_t[kCapacity]()), composition_(new char32_t[kCapacity]()) {
  // Without this flag Qt sends the item no input method events, and composed characters could not
  // be entered.
  setFlag(ItemAcceptsInputMethod, true);
  setActiveFocusOnTab(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  shown_at_ = input_clock_ms();
}

void CredentialField::itemChange(ItemChange change, const ItemChangeData& value) {
  // Showing the field again or moving it to another window starts the time check afresh, so keys
  // queued for what was there before are not taken.
  if ((change == ItemVisibleHasChanged && value.boolValue) || change == ItemSceneChange) shown_at_ = input_clock_ms();
  QQuickItem::itemChange(change, value);
}

CredentialField::~CredentialField() {
  secure_zero(secret_.get(), kCapacity * sizeof(char32_t));
  secure_zero(composition_.get(), kCapacity * sizeof(char32_t));
}

void CredentialField::insert_text(std::string_view utf8) {
  std::size_t i = 0;
  // next_char() moves `i` by at least one byte, so the loop ends on broken input too. Text beyond
  // kCapacity is dropped without notice; the buffer is never reallocated, which would leave an old
  // copy behind.
  while (i < utf8.size() && secret_len_ < kCapacity) {
    const char32_t c = next_char(utf8, i);
    if (c == U'\r' || c == U'\n') continue;
    secret_[secret_len_++] = c;
  }
  emit changed();
}

void CredentialField::insert_text(const QString& text) {
  QString copy = text;
  const char16_t* p = reinterpret_cast<const char16_t*>(copy.constData());
  const int n = static_cast<int>(copy.size());
  for (int i = 0; i < n && secret_len_ < kCapacity; ++i) {
    char32_t c = p[i];
    // A surrogate pair becomes one code point, D83D DE00 being U+1F600, so that Backspace later
    // removes the whole character. A lone surrogate is kept as it is.
    if (QChar::isHighSurrogate(p[i]) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      c = QChar::surrogateToUcs4(p[i], p[i + 1]);
      ++i;
    }
    if (c == U'\r' || c == U'\n') continue;
    secret_[secret_len_++] = c;
  }
  wipe(copy);
  emit changed();
}

SecretString CredentialField::take_secret() {
  SecretString out;
  for (int i = 0; i < secret_len_; ++i) append_utf8(out, secret_[i]);
  // The whole buffer is wiped, not just the used part, and only after the encoding above has read
  // it.
  secure_zero(secret_.get(), kCapacity * sizeof(char32_t));
  secret_len_ = 0;
  all_selected_ = false;
  wipe_composition();
  emit changed();
  return out;
}

SecretString CredentialField::copy_secret() const {
  SecretString out;
  for (int i = 0; i < secret_len_; ++i) append_utf8(out, secret_[i]);
  return out;
}

void CredentialField::clear() {
  // Goes through take_secret() to share its wiping and its signal; the encoded copy is dropped
  // here.
  SecretString dropped = take_secret();
}

void CredentialField::paste() {
  auto* cb = QGuiApplication::clipboard();
  if (!cb) return;
  QString text = cb->text();
  if (text.isEmpty()) return;
  wipe_composition();
  insert_text(text);
  wipe(text);
}

void CredentialField::wipe_composition() {
  secure_zero(composition_.get(), kCapacity * sizeof(char32_t));
  comp_len_ = 0;
}

int CredentialField::utf16_length(const char32_t* p, int n) const {
  int len = 0;
  // Input methods count positions in UTF-16 units, so a code point from 0x10000 up counts as two.
  for (int i = 0; i < n; ++i) len += p[i] >= 0x10000 ? 2 : 1;
  return len;
}

QString CredentialField::display_text() const {
  const int n = secret_len_ + comp_len_;
  // One bullet for each code point, composition included; the mask gives away the length but no
  // character.
  if (!(show_text_ || echo_)) return QString(n, QChar(0x2022));
  QString s;
  for (int i = 0; i < secret_len_; ++i) s.append(QString::fromUcs4(&secret_[i], 1));
  for (int i = 0; i < comp_len_; ++i) s.append(QString::fromUcs4(&composition_[i], 1));
  return s;
}

void CredentialField::set_show_text(bool on) {
  if (on == show_text_) return;
  show_text_ = on;
  emit changed();
}

void CredentialField::set_echo(bool on) {
  if (on == echo_) return;
  echo_ = on;
  emit changed();
}

QVariant CredentialField::inputMethodQuery(Qt::InputMethodQuery query) const {
  const int end = utf16_length(secret_.get(), secret_len_);
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase | Qt::ImhNoTextHandles);
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor: return QString();  // the field never gives its text away
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    // Text is added and removed at the end alone, so cursor and anchor both sit there.
    case Qt::ImAbsolutePosition: return end;
    case Qt::ImCursorRectangle:
    case Qt::ImInputItemClipRectangle: return boundingRect();
    default: return QQuickItem::inputMethodQuery(query);
  }
}

void CredentialField::keyPressEvent(QKeyEvent* event) {
  // A question takes only what is typed once it is shown.
  if (typed_before(std::uint32_t(event->timestamp()), shown_at_)) return event->accept();
  if (event->matches(QKeySequence::SelectAll)) {
    all_selected_ = secret_len_ > 0;
    emit changed();
    return;
  }
  // Whatever replaces or erases the marked content, it goes first.
  const bool replaces = all_selected_ && (event->matches(QKeySequence::Paste) || event->key() == Qt::Key_Backspace ||
                                          event->key() == Qt::Key_Delete ||
                                          (!event->text().isEmpty() && event->text().at(0).isPrint() &&
                                           !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))));
  if (all_selected_) {
    // `replaces` had to be worked out before the mark is dropped here. clear() sends changed()
    // itself, hence the signal in the other branch only. Backspace and Delete are finished once
    // the content is gone; a printable key or a paste goes on below and fills the empty field.
    all_selected_ = false;
    if (replaces) clear();
    else emit changed();
    if (replaces && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) return;
  }
  if (event->matches(QKeySequence::Paste)) {
    paste();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Backspace:
      if (secret_len_ > 0) {
        // The freed slot is zeroed at once, so no erased character stays beyond the length.
        secret_[--secret_len_] = 0;
        emit changed();
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: emit accepted(); return;
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    // Ignored so that the items around the field can close the dialog or move the focus.
    case Qt::Key_Backtab: event->ignore(); return;
    default: break;
  }
  QString text = event->text();
  if (text.isEmpty() || !text.at(0).isPrint() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
    event->ignore();
    return;
  }
  insert_text(text);
}

void CredentialField::inputMethodEvent(QInputMethodEvent* event) {
  // Each event brings the complete preedit text, so the old one goes first. With a dead key, the
  // accent arrives as preedit; the next event commits the finished letter and leaves the
  // composition empty.
  wipe_composition();
  if (!event->commitString().isEmpty()) insert_text(event->commitString());
  const QString pre = event->preeditString();
  for (int i = 0; i < pre.size() && comp_len_ < kCapacity; ++i) composition_[comp_len_++] = pre.at(i).unicode();
  emit changed();
  event->accept();
}

void CredentialField::mousePressEvent(QMouseEvent* event) {
  forceActiveFocus(Qt::MouseFocusReason);
  QQuickItem::mousePressEvent(event);
}

void register_secure_types() {
  // Has to run before a QML document that imports the module is loaded.
  qmlRegisterType<CredentialField>("Korvane.Secure", 1, 0, "CredentialField");
}

}  // namespace korvane::desktop::workspace
