/*
 * Offers a secret text on the clipboard from one private copy. copySecretText gives GTK that copy
 * with two callbacks: offer reads it whenever a program asks for the contents, and letGo deletes
 * it once the clipboard is replaced or cleared.
 */
#include "desktop/webkitgtk/secret_clipboard.h"

#include <gtk/gtk.h>

#include <string_view>

#include "zorerid/secret_bytes.h"

namespace desktop::webkitgtk {
namespace {

constexpr const char* kHintTarget = "x-kde-passwordManagerHint";
constexpr std::string_view kHintValue = "secret";

// GTK hands the number registered with a target back to offer, which tells the hint from the text
// formats by it.
enum TargetInfo : guint { kText = 1, kHint = 2 };

GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                            : nullptr;
}

void offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owned) {
  const auto& text = *static_cast<const zorerid::SecretBytes*>(owned);
  if (info == kHint) {
    // The 8 is the bits per unit: plain bytes, with the size counted without a terminator.
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(kHintValue.data()),
                           static_cast<gint>(kHintValue.size()));
    return;
  }
  gtk_selection_data_set_text(data, reinterpret_cast<const gchar*>(text.span().data()),
                              static_cast<gint>(text.span().size()));
}

void letGo(GtkClipboard*, gpointer owned) {
  delete static_cast<zorerid::SecretBytes*>(owned);  // zeroes the text
}

}  // namespace

bool copySecretText(std::span<const uint8_t> text) {
  GtkClipboard* cb = clipboard();
  // GTK takes lengths as gint, so a text above G_MAXINT is refused before the cast in offer could
  // garble its size.
  if (cb == nullptr || text.size() > static_cast<std::size_t>(G_MAXINT)) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kHintTarget), 0, kHint);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  auto* owned = new zorerid::SecretBytes(zorerid::SecretBytes::copyOf(text));
  // Replacing our own earlier text lets that one go first. No
  // gtk_clipboard_set_can_store: nothing is handed over at exit.
  const gboolean ok = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), &offer,
                                                  &letGo, owned);
  gtk_target_table_free(targets, n);
  // After a refusal GTK never calls letGo, so the copy is deleted here; after success only letGo
  // may delete it.
  if (!ok) delete owned;
  return ok != FALSE;
}

void releaseSecretClipboard() {
  // Clears only what this program set.
  if (GtkClipboard* cb = clipboard()) gtk_clipboard_clear(cb);
}

}  // namespace desktop::webkitgtk
