#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vellum {

// Shows the page's alert, confirm and prompt boxes as the program's own
// dialogs, titled "Vellum Backup" with the buttons "确定" / "取消" and
// kept above `parent`, instead of the web view's stock ones. Main thread
// only; `parent` must outlive the view.
void use_program_script_dialogs(WebKitWebView* view, GtkWindow* parent);

}  // namespace vellum
