#include "shell/quit_question.h"

namespace vellum {

namespace {

constexpr const char* kBackupQuestion = "备份进行中，退出将取消本次备份。确定退出？";
constexpr const char* kRestoreQuestion = "恢复进行中，退出将取消本次恢复。确定退出？";

bool run_in_progress(AppState& state) {
  auto running = state.running.lock();
  return running && **running;
}

}  // namespace

bool confirm_quit(GtkWindow* parent, AppState& state) {
  if (!run_in_progress(state)) return true;
  const bool restore = state.running_is_restore.load();
  GtkWindow* above = parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent)) ? parent : nullptr;
  GtkWidget* box = gtk_message_dialog_new(above, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL), GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", restore ? kRestoreQuestion : kBackupQuestion);
  gtk_window_set_title(GTK_WINDOW(box), "Vellum Backup");
  if (above == nullptr) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  GtkWidget* keep = gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "退出", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(keep);
  const gint answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // The run may have ended while the question stood; quitting is then
  // what the user asked for all the same.
  return answer == GTK_RESPONSE_OK;
}

}  // namespace vellum
