// English and German texts of the core. German uses informal address, except
// where a row was settled in its formal wording.
#include "core/core_texts.h"

#include <algorithm>
#include <array>
#include <vector>

namespace korvane::core_texts {
namespace {

// The rows may stand in any order, as `lookup` sorts its own index, but a key must occur once: of
// two equal keys, which one is found would be left to the sort. Neighbouring string literals join
// into one, so a split sentence needs its space inside the quotes, and a comma lost between the
// two languages would merge them and leave the German text empty while still compiling. Both
// languages of a row use the same names in braces, and a message with such names has a
// `.message_plain` row beside it without them.
constexpr Entry kTable[] = {
    {"next.retry", "Try again", "Erneut versuchen"},
    {"next.check_network", "Check network", "Netzwerk prüfen"},
    {"next.request_local_network_permission", "Allow local network", "Lokales Netz erlauben"},
    {"next.review_host_key", "Review host key", "Host-Schlüssel prüfen"},
    {"next.edit_host", "Edit host", "Host bearbeiten"},
    {"next.unlock_vault", "Unlock", "Entsperren"},
    {"next.replace_key", "Replace key", "Schlüssel ersetzen"},
    {"next.open_sync_settings", "Sync settings", "Sync-Einstellungen"},
    {"next.contact_support", "Contact support", "Support kontaktieren"},
    {"next.confirm_recovery_key", "Confirm recovery words", "Wiederherstellungswörter bestätigen"},

    {"error.auth_failed.title", "Sign-in rejected", "Anmeldung abgelehnt"},
    {"error.auth_failed.message", "The server rejected the sign-in. Check the user and sign-in method.",
     "Der Server hat die Anmeldung abgelehnt. Prüfe den Benutzer und die Anmeldemethode."},
    {"error.host_key_changed.title", "Host key changed", "Host-Schlüssel geändert"},
    {"error.host_key_changed.message", "The host key changed. The connection was stopped.",
     "Der Host-Schlüssel hat sich geändert. Die Verbindung wurde beendet."},
    {"error.host_key_rejected.title", "Host key not trusted", "Host-Schlüssel nicht vertraut"},
    {"error.host_key_rejected.message", "The host key was not trusted. The connection was stopped.",
     "Dem Host-Schlüssel wurde nicht vertraut. Die Verbindung wurde beendet."},
    {"error.network_unreachable.title", "Network unreachable", "Netzwerk nicht erreichbar"},
    {"error.network_unreachable.message", "The network is unreachable.", "Das Netzwerk ist nicht erreichbar."},
    {"error.dns_failed.title", "Host name not found", "Hostname nicht gefunden"},
    {"error.dns_failed.message", "The host name could not be resolved.",
     "Der Hostname konnte nicht aufgelöst werden."},
    {"error.connection_refused.title", "Connection refused", "Verbindung abgelehnt"},
    {"error.connection_refused.message", "The host refused the connection. Check the port and SSH service.",
     "Der Host hat die Verbindung abgelehnt. Prüfe den Port und den SSH-Dienst."},
    {"error.gateway_forwarding_denied.title", "Jump host refused forwarding", "Jump-Host verweigert Weiterleitung"},
    {"error.gateway_forwarding_denied.message", "The jump host does not allow TCP forwarding to the next server.",
     "Der Jump-Host erlaubt keine TCP-Weiterleitung zum nächsten Server."},
    {"error.gateway_target_unreachable.title", "Next server unreachable", "Nächster Server nicht erreichbar"},
    {"error.gateway_target_unreachable.message",
     "The jump host could not reach the next server. Check the address and port as seen from the jump host.",
     "Der Jump-Host konnte den nächsten Server nicht erreichen. Prüfe Adresse und Port aus Sicht des Jump-Hosts."},
    {"error.gateway_busy.title", "Jump host busy", "Jump-Host ausgelastet"},
    {"error.gateway_busy.message", "The jump host has no capacity for another connection. Try again later.",
     "Der Jump-Host kann keine weitere Verbindung annehmen. Versuch es später noch einmal."},
    {"error.connection_lost.title", "Connection lost", "Verbindung unterbrochen"},
    {"error.connection_lost.message", "The connection to {host} was lost.",
     "Die Verbindung zu {host} wurde unterbrochen."},
    {"error.connection_lost.message_plain", "The connection was lost.", "Die Verbindung wurde unterbrochen."},
    {"error.timeout.title", "No response", "Keine Antwort"},
    {"error.timeout.message", "The SSH connection timed out.", "Die SSH-Verbindung hat zu lange nicht geantwortet."},
    {"error.local_network_permission.title", "Local network not allowed", "Lokales Netz nicht erlaubt"},
    {"error.local_network_permission.message", "Local network access is unavailable. Check network permissions.",
     "Der Zugriff auf das lokale Netz ist nicht möglich. Prüfe die Netzwerkberechtigungen."},
    {"error.protocol_error.title", "Unexpected response", "Unerwartete Antwort"},
    {"error.protocol_error.message", "{host} sent an unexpected response.", "{host} hat unerwartet geantwortet."},
    {"error.protocol_error.message_plain", "The server sent an unexpected response.",
     "Der Server hat unerwartet geantwortet."},
    {"error.no_common_algorithm.title", "No common algorithm", "Kein gemeinsames Verfahren"},
    {"error.no_common_algorithm.message", "{host} supports none of the secure algorithms.",
     "{host} unterstützt keines der sicheren Verfahren."},
    {"error.no_common_algorithm.message_plain", "The server supports none of the secure algorithms.",
     "Der Server unterstützt keines der sicheren Verfahren."},
    {"error.key_unavailable.title", "Key unavailable", "Schlüssel nicht verfügbar"},
    {"error.key_unavailable.message", "The key {key} is not available on this device.",
     "Der Schlüssel {key} ist auf diesem Gerät nicht verfügbar."},
    {"error.key_unavailable.message_plain", "The key is not available on this device.",
     "Der Schlüssel ist auf diesem Gerät nicht verfügbar."},
    {"error.key_invalidated.title", "Key invalidated", "Schlüssel ungültig"},
    {"error.key_invalidated.message", "The key {key} is no longer valid and must be replaced.",
     "Der Schlüssel {key} ist nicht mehr gültig und muss ersetzt werden."},
    {"error.key_invalidated.message_plain", "The key is no longer valid and must be replaced.",
     "Der Schlüssel ist nicht mehr gültig und muss ersetzt werden."},
    {"error.security_key_error.title", "Security key error", "Fehler am Sicherheitsschlüssel"},
    {"error.security_key_error.message", "The security key did not respond.",
     "Der Sicherheitsschlüssel hat nicht reagiert."},
    {"error.user_cancelled.title", "Cancelled", "Abgebrochen"},
    {"error.user_cancelled.message", "Cancelled.", "Abgebrochen."},
    {"error.cancelled.title", "Cancelled", "Abgebrochen"},
    {"error.cancelled.message", "Operation cancelled.", "Vorgang abgebrochen."},
    {"error.permission_denied.title", "Permission denied", "Keine Berechtigung"},
    {"error.permission_denied.message", "No permission for {path}.", "Keine Berechtigung für {path}."},
    {"error.permission_denied.message_plain", "No permission for this.", "Dafür fehlt die Berechtigung."},
    {"error.not_found.title", "Not found", "Nicht gefunden"},
    {"error.not_found.message", "{path} was not found.", "{path} wurde nicht gefunden."},
    {"error.not_found.message_plain", "It was not found.", "Es wurde nicht gefunden."},
    {"error.already_exists.title", "Already exists", "Existiert bereits"},
    {"error.already_exists.message", "{path} already exists.", "{path} existiert bereits."},
    {"error.already_exists.message_plain", "It already exists.", "Es existiert bereits."},
    {"error.core.host_trust_changed.title", "Host keys changed meanwhile", "Host-Schlüssel inzwischen geändert"},
    {"error.core.host_trust_changed.message",
     "The keys trusted for this server changed while you were deciding. Nothing was saved. Connect again to review "
     "the key.",
     "Die vertrauten Schlüssel dieses Servers haben sich geändert, während du entschieden hast. Nichts wurde "
     "gespeichert. Verbinde dich erneut, um den Schlüssel zu prüfen."},
    {"error.vault_locked.title", "Vault locked", "Tresor gesperrt"},
    {"error.vault_locked.message", "The vault is locked.", "Der Tresor ist gesperrt."},
    {"error.vault_corrupt.title", "Vault unreadable", "Tresor nicht lesbar"},
    {"error.vault_corrupt.message", "The vault cannot be read.", "Der Tresor kann nicht gelesen werden."},
    {"error.sync_failed.title", "Sync failed", "Abgleich fehlgeschlagen"},
    {"error.sync_failed.message", "Syncing with {target} failed.", "Der Abgleich mit {target} ist fehlgeschlagen."},
    {"error.sync_failed.message_plain", "Syncing failed.", "Der Abgleich ist fehlgeschlagen."},
    {"error.unsupported.title", "Not supported", "Nicht unterstützt"},
    {"error.unsupported.message", "This is not supported here.", "Das wird hier nicht unterstützt."},
    {"error.invalid_input.title", "Invalid input", "Ungültige Eingabe"},
    {"error.invalid_input.message", "The input is invalid: {field}.", "Die Eingabe ist ungültig: {field}."},
    {"error.invalid_input.message_plain", "The input is invalid.", "Die Eingabe ist ungültig."},
    {"error.resource_exhausted.title", "Limit reached", "Grenze erreicht"},
    {"error.resource_exhausted.message", "Too many open terminals or not enough memory.",
     "Zu viele offene Terminals oder zu wenig Speicher."},
    {"error.remote_failed.title", "Command failed", "Befehl fehlgeschlagen"},
    {"error.remote_failed.message", "The command on {host} failed.", "Der Befehl auf {host} ist fehlgeschlagen."},
    {"error.remote_failed.message_plain", "The command on the server failed.",
     "Der Befehl auf dem Server ist fehlgeschlagen."},
    {"error.transfer_failed.title", "Transfer failed", "Übertragung fehlgeschlagen"},
    {"error.transfer_failed.message", "Transferring {path} failed.", "Die Übertragung von {path} ist fehlgeschlagen."},
    {"error.transfer_failed.message_plain", "The transfer failed.", "Die Übertragung ist fehlgeschlagen."},
    {"error.local_io.title", "File access failed", "Dateizugriff fehlgeschlagen"},
    {"error.local_io.message", "{path} cannot be accessed.", "Auf {path} kann nicht zugegriffen werden."},
    {"error.local_io.message_plain", "The file cannot be accessed.", "Auf die Datei kann nicht zugegriffen werden."},
    {"error.internal.title", "Unexpected error", "Unerwarteter Fehler"},
    {"error.internal.message", "Unexpected error.", "Unerwarteter Fehler."},
    {"error.security_key_file_unsupported.title", "Security key file", "Datei eines Sicherheitsschlüssels"},
    {"error.security_key_file_unsupported.message",
     "This file refers to a hardware security key. Signing in with a security key file is currently unsupported. "
     "Choose a software key file or another sign-in method.",
     "Diese Datei verweist auf einen Hardware-Sicherheitsschlüssel. Die Anmeldung mit der Datei eines "
     "Sicherheitsschlüssels wird derzeit nicht unterstützt. Wähle eine Software-Schlüsseldatei oder eine andere "
     "Anmeldemethode."},
    {"error.password_target_changed.title", "Confirm the password", "Passwort bestätigen"},
    {"error.password_target_changed.message",
     "The saved password belonged to another address of this host. Enter it again.",
     "Das gespeicherte Passwort gehörte zu einer anderen Adresse dieses Hosts. Gib es erneut ein."},
    {"error.device_pin_rejected.title", "PIN rejected", "PIN abgelehnt"},
    {"error.device_pin_rejected.message", "The device key rejected this PIN.",
     "Der Geräteschlüssel hat diese PIN abgelehnt."},
    {"error.device_pin_locked.title", "PIN locked", "PIN gesperrt"},
    {"error.device_pin_locked.message",
     "The TPM has locked PIN authentication after too many incorrect attempts.",
     "Das TPM hat die PIN-Eingabe nach zu vielen falschen Versuchen gesperrt."},
    {"error.data_integrity.title", "Data could not be verified", "Daten konnten nicht geprüft werden"},
    {"error.data_integrity.message", "Some data failed a check and was not used. Nothing was changed.",
     "Einige Daten haben eine Prüfung nicht bestanden und wurden nicht verwendet. Nichts wurde geändert."},
    {"error.update_required.title", "Update required", "Update erforderlich"},
    {"error.update_required.message", "This data needs a newer version of the app.",
     "Für diese Daten brauchst du eine neuere Version der App."},
    {"error.storage_full.title", "Storage full", "Speicher voll"},
    {"error.storage_full.message", "The sync storage is full or does not accept the file.",
     "Der Sync-Speicher ist voll oder nimmt die Datei nicht an."},
    {"error.sync_state.title", "Sync stopped", "Abgleich angehalten"},
    {"error.sync_state.message", "Syncing stopped and needs your decision.",
     "Der Abgleich ist angehalten und braucht Ihre Entscheidung."},

    {"error.tpm.unavailable.title", "TPM unavailable", "TPM nicht verfügbar"},
    {"error.tpm.unavailable.message", "The TPM is not available right now.", "Das TPM ist gerade nicht verfügbar."},
    {"error.fido.no_device.title", "No security key found", "Kein Sicherheitsschlüssel gefunden"},
    {"error.fido.no_device.message", "Plug in your security key or hold it to the device, then try again.",
     "Steck deinen Sicherheitsschlüssel ein oder halte ihn an das Gerät und versuch es dann erneut."},
    {"error.keys.transfer_line.title", "Not a device key line", "Keine Zeile eines Geräteschlüssels"},
    {"error.keys.transfer_line.message",
     "This is not the installation line of a device key. Copy the whole line from the other device and paste it again.",
     "Das ist nicht die Installationszeile eines Geräteschlüssels. Kopiere die ganze Zeile vom anderen Gerät und "
     "füge sie erneut ein."},
    {"error.keys.transfer_line_conflict.title", "Different key under this ID", "Anderer Schlüssel unter dieser ID"},
    {"error.keys.transfer_line_conflict.message",
     "Your vault has, or had, a different key under the ID of this line. Check that the line comes from the right device.",
     "Dein Tresor hat oder hatte unter der ID dieser Zeile einen anderen Schlüssel. Prüfe, ob die Zeile vom "
     "richtigen Gerät stammt."},
    {"error.ssh.known_hosts_invalid.title", "Not a known_hosts line", "Keine known_hosts-Zeile"},
    {"error.ssh.known_hosts_invalid.message",
     "These are not lines in known_hosts format. Each line names the server, the key type and the key, for example: "
     "server.example ssh-ed25519 AAAA…",
     "Das sind keine Zeilen im known_hosts-Format. Jede Zeile nennt den Server, den Schlüsseltyp und den Schlüssel, "
     "zum Beispiel: server.example ssh-ed25519 AAAA…"},
    {"error.ssh.known_hosts_not_found.title", "Host key not found", "Host-Schlüssel nicht gefunden"},
    {"error.ssh.known_hosts_not_found.message",
     "This key is no longer stored. It may have been removed on another device. Nothing was changed.",
     "Dieser Schlüssel ist nicht mehr gespeichert. Vielleicht wurde er auf einem anderen Gerät entfernt. Nichts "
     "wurde geändert."},
    {"error.ssh.known_hosts_not_removable.title", "Entry cannot be removed", "Eintrag kann nicht entfernt werden"},
    {"error.ssh.known_hosts_not_removable.message",
     "Certificate authorities and revoked keys cannot be removed here. Nothing was changed.",
     "Zertifizierungsstellen und widerrufene Schlüssel kannst du hier nicht entfernen. Nichts wurde geändert."},
    {"error.ssh.known_hosts_one_host.title", "One server per replacement", "Ein Server pro Ersetzung"},
    {"error.ssh.known_hosts_one_host.message",
     "To replace a key, enter exactly one line that names one server, without patterns, lists or hashed names.",
     "Um einen Schlüssel zu ersetzen, gib genau eine Zeile ein, die einen Server nennt, ohne Muster, Listen oder "
     "gehashte Namen."},
    {"error.ssh.strict_host_key_changed.title", "Host key does not match", "Host-Schlüssel stimmt nicht überein"},
    {"error.ssh.strict_host_key_changed.message",
     "Strict host key checking is on, and {host} presented a key that differs from the stored one. The connection "
     "was stopped. Someone may be intercepting the connection. If the server's key really changed, replace it under "
     "Known hosts. The server presented {fingerprint} ({algorithm}).",
     "Die strenge Prüfung der Host-Schlüssel ist an, und {host} hat einen anderen als den gespeicherten Schlüssel "
     "vorgelegt. Die Verbindung wurde beendet. Möglicherweise hört jemand die Verbindung ab. Wenn sich der Schlüssel "
     "des Servers wirklich geändert hat, ersetze ihn unter Bekannte Hosts. Der Server hat {fingerprint} "
     "({algorithm}) vorgelegt."},
    {"error.ssh.strict_host_key_changed.message_plain",
     "Strict host key checking is on, and the server presented a key that differs from the stored one. The "
     "connection was stopped. Someone may be intercepting the connection. If the server's key really changed, "
     "replace it under Known hosts.",
     "Die strenge Prüfung der Host-Schlüssel ist an, und der Server hat einen anderen als den gespeicherten "
     "Schlüssel vorgelegt. Die Verbindung wurde beendet. Möglicherweise hört jemand die Verbindung ab. Wenn sich "
     "der Schlüssel des Servers wirklich geändert hat, ersetze ihn unter Bekannte Hosts."},
    {"error.ssh.strict_host_key_unknown.title", "Host key not stored", "Host-Schlüssel nicht gespeichert"},
    {"error.ssh.strict_host_key_unknown.message",
     "Strict host key checking is on, and no key is stored for {host}. The connection was stopped. Add the server's "
     "key under Known hosts, or set host key checking to Ask. The server presented {fingerprint} ({algorithm}).",
     "Die strenge Prüfung der Host-Schlüssel ist an, und für {host} ist kein Schlüssel gespeichert. Die Verbindung "
     "wurde beendet. Füge den Schlüssel des Servers unter Bekannte Hosts hinzu oder stell die Prüfung der "
     "Host-Schlüssel auf Nachfragen. Der Server hat {fingerprint} ({algorithm}) vorgelegt."},
    {"error.ssh.strict_host_key_unknown.message_plain",
     "Strict host key checking is on, and no key is stored for this server. The connection was stopped. Add the "
     "server's key under Known hosts, or set host key checking to Ask.",
     "Die strenge Prüfung der Host-Schlüssel ist an, und für diesen Server ist kein Schlüssel gespeichert. Die "
     "Verbindung wurde beendet. Füge den Schlüssel des Servers unter Bekannte Hosts hinzu oder stell die Prüfung "
     "der Host-Schlüssel auf Nachfragen."},
    {"error.sync.recovery_unconfirmed.title", "Recovery words not confirmed", "Wiederherstellungswörter nicht bestätigt"},
    {"error.sync.recovery_unconfirmed.message",
     "Confirm your recovery words first. Until then the vault stores no new keys or passwords.",
     "Bestätige zuerst deine Wiederherstellungswörter. Bis dahin speichert der Tresor keine neuen Schlüssel oder "
     "Passwörter."},
    {"error.vault.password_change.title", "Vault password not changed", "Tresor-Passwort nicht geändert"},
    {"error.vault.password_change.message",
     "Enter the current vault password to change or remove it. A vault that opens only with its password keeps one.",
     "Gib das aktuelle Tresor-Passwort ein, um es zu ändern oder zu entfernen. Ein Tresor, der sich nur mit seinem "
     "Passwort öffnet, behält eines."},
    {"error.vault.password_rules.title", "Vault password not accepted", "Tresor-Passwort nicht akzeptiert"},
    {"error.vault.password_rules.message", "Use at least 10 characters and at most 256 UTF-8 bytes.",
     "Verwende mindestens 10 Zeichen und höchstens 256 UTF-8-Bytes."},
    {"error.vault.recovery_unconfirmed.title", "Recovery words not confirmed", "Wiederherstellungswörter nicht bestätigt"},
    {"error.vault.recovery_unconfirmed.message",
     "Confirm your recovery words first. Until then the vault stores no new keys or passwords.",
     "Bestätige zuerst deine Wiederherstellungswörter. Bis dahin speichert der Tresor keine neuen Schlüssel oder "
     "Passwörter."},
    {"error.vault.recovery_words_wrong.title", "Words do not match", "Wörter stimmen nicht überein"},
    {"error.vault.recovery_words_wrong.message", "The words did not match. Check your backup and try again.",
     "Die Wörter stimmen nicht überein. Prüfe deine Sicherung und versuch es erneut."},
    {"error.vault.wrong_password.title", "Wrong vault password", "Falsches Tresor-Passwort"},
    {"error.vault.wrong_password.message", "That is not the vault password.", "Das ist nicht das Tresor-Passwort."},
};

}  // namespace

// Views the table itself, in the order it is written and not in the sorted order of `lookup`, so a
// caller must not search it by halves. Nothing is copied, and the span stays valid for the whole
// run because the table has static storage. Its length comes from the array type, so an added row
// shows up here without a further change.
std::span<const Entry> entries() { return kTable; }

// Finds the row by binary search over a sorted index and returns a view of the chosen literal,
// which a caller may keep without copying. The match is exact, including case: "error.timeout"
// gives no text, since the table has just its `.title` and `.message`. There is no fallback from
// `.message` to `.message_plain` or from one language to the other, and names in braces come back
// unfilled, so choosing the row and filling it in is up to the caller.
std::optional<std::string_view> lookup(std::string_view key, std::uint8_t language) {
  // Built by a lambda that runs once, on the first call, which lets the index be const afterwards.
  // The language makes threads that arrive meanwhile wait until it is complete; later calls just
  // read it and need no lock. If building it throws for lack of memory, the exception leaves
  // `lookup` and the next call tries again.
  static const std::vector<const Entry*> sorted = [] {
    // Holds pointers because the table is constexpr and cannot be sorted in place. Sorting then
    // moves single pointers and not rows of three views, and the texts are not duplicated. The
    // pointers stay valid because the rows live as long as the program.
    std::vector<const Entry*> v;
    // The reference matters: with a plain `auto`, `&e` would be the address of the loop's own
    // copy, and the index would be full of pointers to a variable that is gone after the loop.
    for (const auto& e : kTable) v.push_back(&e);
    // Compares the keys, as the default order would compare addresses. The order is by character
    // value, independent of the locale: "error.timeout.message" comes before
    // "error.timeout.title", and a key comes before a longer one that starts with it, such as
    // ".message" before ".message_plain". The search below depends on exactly this order, so a
    // change to one comparison must be made in the other.
    std::sort(v.begin(), v.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
    // Handing the vector over does not disturb its contents, as the elements point into `kTable`
    // and not into `v`.
    return v;
  }();
  // Yields the first row whose key is not less than the one asked for, which need not be equal to
  // it: "error.timeout" stops at "error.timeout.message". The comparison takes a row on the left
  // and a bare key on the right, the argument order `lower_bound` uses, so no dummy `Entry` has to
  // be built for the search.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const Entry* e, std::string_view k) { return e->key < k; });
  // The end test must come first, because a key behind the whole table, such as "zzz", leaves
  // nothing to dereference. The equality test then turns away a key that merely landed on its next
  // larger neighbour. An empty key lands on the first row and fails there, as no row has an empty
  // key.
  if (it == sorted.end() || (*it)->key != key) return std::nullopt;
  // A language value outside the two constants, say 7, takes the German branch and is not an
  // error. So an empty optional tells the caller one thing: the key is not in the table.
  return language == kEnglish ? (*it)->en : (*it)->de;
}

}  // namespace korvane::core_texts
