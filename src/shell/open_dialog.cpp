/*
 * Shows a GTK native file chooser for one local file or folder, and hands the chosen path, or
 * nothing, to a callback once the user responds. The callback is stored on the dialog object
 * itself, so it lives exactly as long as the dialog. The response handler calls it and then drops
 * the creation reference, which frees both.
 */
#include "shell/open_dialog.h"

#include "app/desktop/dialog_start.h"
#include "shell/messages.h"

namespace vellum {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // An accept with no filename gives nothing, the same as a cancel.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
      g_debug("open dialog chose %s", chosen->c_str());
    }
  }
  (*static_cast<Done*>(data))(std::move(chosen));
  // Drops the reference taken at creation; the callback is freed with it.
  g_object_unref(dialog);
}

}  // namespace

void open_path_dialog(GtkWindow* parent, bool directory, std::string_view current,
                      std::function<void(std::optional<std::string>)> done) {
  const GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(directory ? shell_messages::kChooseFolder : shell_messages::kChooseFile, parent,
                                  action, shell_messages::kChoose, shell_messages::kCancel);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Left to itself the chooser opens on its recent files, where a typed
  // path cannot be confirmed.
  const std::string start = dialog_start_folder(current, g_get_home_dir()).string();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  g_debug("open dialog starts in %s", start.c_str());
  auto* closure = new Done(std::move(done));
  // set_data_full makes the dialog own the closure; on_response receives the same pointer, which
  // stays valid until its unref destroys the dialog.
  g_object_set_data_full(G_OBJECT(dialog), "vellum-done", closure, [](gpointer p) { delete static_cast<Done*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), closure);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vellum
