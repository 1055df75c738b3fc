#include "shell/script_dialog.h"

#include "shell/messages.h"

namespace vellum {

namespace {

// The page's request, held until the user answers; the page waits for it.
struct Pending {
  WebKitScriptDialog* request;
  GtkEntry* entry;  // prompts only
};

void on_response(GtkDialog* box, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(pending->request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(pending->request, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the page's prompt() answers null, as for a cancel.
      if (accepted) webkit_script_dialog_prompt_set_text(pending->request, gtk_entry_get_text(pending->entry));
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  webkit_script_dialog_close(pending->request);
  webkit_script_dialog_unref(pending->request);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* request, gpointer parent) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // The page never navigates away on its own and keeps nothing the core
    // does not, so leaving it is never worth a question.
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
    return TRUE;
  }
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(box), shell_messages::kWindowTitle);
  if (asks) gtk_dialog_add_button(GTK_DIALOG(box), shell_messages::kCancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), shell_messages::kOk, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

  auto* pending = new Pending{webkit_script_dialog_ref(request), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(request));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    gtk_container_add(GTK_CONTAINER(area), entry);
    gtk_widget_show(entry);
    pending->entry = GTK_ENTRY(entry);
  }
  // Answered later: the page stays blocked on its alert() or confirm()
  // meanwhile, while the program's main loop keeps running.
  g_signal_connect(box, "response", G_CALLBACK(on_response), pending);
  gtk_window_present(GTK_WINDOW(box));
  return TRUE;
}

}  // namespace

void use_program_script_dialogs(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

}  // namespace vellum
