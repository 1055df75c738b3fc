/*
 * Shows a modal yes/no box only while a backup or restore is running, and otherwise returns true
 * at once without showing anything.
 */
#include "shell/quit_question.h"

#include "shell/messages.h"

namespace vellum {

namespace {

using shell_messages::kBackupQuestion;
using shell_messages::kRestoreQuestion;

// An empty result from lock() counts as no run, the same as a false flag.
bool run_in_progress(AppState& state) {
  auto running = state.running.lock();
  return running && **running;
}

}  // namespace

bool confirm_quit(GtkWindow* parent, AppState& state) {
  if (!run_in_progress(state)) return true;
  const bool restore = state.running_is_restore.load();
  // A hidden parent, as after closing the window to the tray, cannot anchor the box, so the box is
  // then centred on the screen instead.
  GtkWindow* above = parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent)) ? parent : nullptr;
  GtkWidget* box = gtk_message_dialog_new(above, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL), GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", restore ? kRestoreQuestion : kBackupQuestion);
  gtk_window_set_title(GTK_WINDOW(box), shell_messages::kWindowTitle);
  if (above == nullptr) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  GtkWidget* keep = gtk_dialog_add_button(GTK_DIALOG(box), shell_messages::kCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), shell_messages::kQuit, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(keep);
  // Closing the box with its window button or with Escape gives a response other than OK, so the
  // program keeps running just as it does for the cancel button.
  const gint answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // The run may have ended while the question stood; quitting is then
  // what the user asked for all the same.
  return answer == GTK_RESPONSE_OK;
}

}  // namespace vellum
