// A GTK 4 window with two entries for the real-application checks; the same log and commands as
// the GTK 3 program ("field N: TEXT", "preedit N: TEXT", "focus N", "geometry N X Y W H" in the
// coordinates of the window's X window, "ready", "reset done", "activate N: TEXT"; focus N, reset, quit). GTK 4 has no
// gtk_main: the program runs its own loop until "quit", the end of its input or the window closes.
// Usage: sorim_gtk4_fields LOG
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

FILE* logFile = nullptr;
GtkWidget* window = nullptr;
GtkWidget* fields[2] = {nullptr, nullptr};
bool done = false;

void note(const std::string& line) {
  std::fprintf(logFile, "%s\n", line.c_str());
  std::fflush(logFile);
}

int indexOf(GtkWidget* widget) { return widget == fields[0] ? 1 : 2; }

void changed(GtkEditable* editable, gpointer field) {
  note("field " + std::to_string(indexOf(GTK_WIDGET(field))) + ": " +
       gtk_editable_get_text(editable));
}

void activated(GtkEntry* entry, gpointer field) {
  note("activate " + std::to_string(indexOf(GTK_WIDGET(field))) + ": " +
       gtk_editable_get_text(GTK_EDITABLE(entry)));
}

// GtkEntry keeps its text, and the input method's preedit, in a GtkText inside it.
void preeditChanged(GtkText*, gchar* preedit, gpointer field) {
  note("preedit " + std::to_string(indexOf(GTK_WIDGET(field))) + ": " + preedit);
}

// Once the first entry has the focus and the window is laid out, the entries' geometry and
// "ready". Widget coordinates are the window's; the surface (the X window) may start elsewhere
// when the window draws its own frame.
bool focused = false;
gboolean noteWhenLaidOut(GtkWidget*, GdkFrameClock*, gpointer) {
  graphene_rect_t bounds[2];
  for (int i = 0; i < 2; ++i) {
    if (!focused || !gtk_widget_get_mapped(fields[i]) || gtk_widget_get_height(fields[i]) < 10 ||
        !gtk_widget_compute_bounds(fields[i], window, &bounds[i])) {
      return G_SOURCE_CONTINUE;
    }
  }
  double surfaceX = 0;
  double surfaceY = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &surfaceX, &surfaceY);
  for (int i = 0; i < 2; ++i) {
    note("geometry " + std::to_string(i + 1) + " " +
         std::to_string(static_cast<int>(bounds[i].origin.x + surfaceX)) + " " +
         std::to_string(static_cast<int>(bounds[i].origin.y + surfaceY)) + " " +
         std::to_string(static_cast<int>(bounds[i].size.width)) + " " +
         std::to_string(static_cast<int>(bounds[i].size.height)));
  }
  note("ready");
  return G_SOURCE_REMOVE;
}

void focusEnter(GtkEventControllerFocus*, gpointer field) {
  note("focus " + std::to_string(indexOf(GTK_WIDGET(field))));
  focused = true;
}

gboolean command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    done = true;
    return FALSE;
  }
  g_strstrip(line);
  if (std::strcmp(line, "focus 1") == 0 || std::strcmp(line, "focus 2") == 0) {
    gtk_widget_grab_focus(fields[line[6] - '1']);
  } else if (std::strcmp(line, "reset") == 0) {
    for (GtkWidget* field : fields) {
      if (gtk_widget_has_focus(GTK_WIDGET(gtk_editable_get_delegate(GTK_EDITABLE(field))))) {
        gtk_entry_reset_im_context(GTK_ENTRY(field));
      }
    }
    note("reset done");
  } else if (std::strcmp(line, "clear") == 0) {  // empty both entries, then "cleared"
    for (GtkWidget* field : fields) gtk_editable_set_text(GTK_EDITABLE(field), "");
    note("cleared");
  } else if (std::strcmp(line, "quit") == 0) {
    done = true;
  }
  g_free(line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (logFile = std::fopen(argv[1], "a")) == nullptr) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  gtk_init();
  window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "sorim gtk4 fields");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  for (auto& field : fields) {
    field = gtk_entry_new();
    gtk_box_append(GTK_BOX(box), field);
    g_signal_connect(field, "changed", G_CALLBACK(changed), field);
    g_signal_connect(field, "activate", G_CALLBACK(activated), field);
    g_signal_connect(gtk_editable_get_delegate(GTK_EDITABLE(field)), "preedit-changed",
                     G_CALLBACK(preeditChanged), field);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(focusEnter), field);
    gtk_widget_add_controller(field, focus);
  }
  gtk_window_set_child(GTK_WINDOW(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { done = true; }),
                   nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), command, nullptr);
  gtk_widget_add_tick_callback(window, noteWhenLaidOut, nullptr, nullptr);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(fields[0]);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
