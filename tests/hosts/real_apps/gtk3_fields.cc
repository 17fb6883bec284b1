// A GTK 3 window with two entries for the real-application checks. Every change of an entry's
// text is appended to the log as "field N: TEXT", and of its preedit as "preedit N: TEXT"; "focus N" when an entry gains the focus;
// once the first entry has it, "geometry N X Y W H" for each entry (in window coordinates) and
// "ready"; "reset done" after a reset; "activate N: TEXT" when Return reaches entry N. Commands on standard input, one a line:
//   focus N   move the focus to entry N (1 or 2), as a click on it would
//   reset     reset the input method of the focused entry, as GTK does when the caret moves
//   quit      end the program
// Usage: sorim_gtk3_fields LOG
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

FILE* logFile = nullptr;
GtkWidget* fields[2] = {nullptr, nullptr};

void note(const std::string& line) {
  std::fprintf(logFile, "%s\n", line.c_str());
  std::fflush(logFile);
}

int indexOf(GtkWidget* widget) { return widget == fields[0] ? 1 : 2; }

void changed(GtkEditable* editable, gpointer) {
  note("field " + std::to_string(indexOf(GTK_WIDGET(editable))) + ": " +
       gtk_entry_get_text(GTK_ENTRY(editable)));
}

void activated(GtkEntry* entry, gpointer) {
  note("activate " + std::to_string(indexOf(GTK_WIDGET(entry))) + ": " + gtk_entry_get_text(entry));
}

void preeditChanged(GtkEntry* entry, gchar* preedit, gpointer) {
  note("preedit " + std::to_string(indexOf(GTK_WIDGET(entry))) + ": " + preedit);
}

gboolean focusIn(GtkWidget* widget, GdkEvent*, gpointer) {
  static bool ready = false;
  note("focus " + std::to_string(indexOf(widget)));
  if (!ready) {
    ready = true;
    for (GtkWidget* field : fields) {
      GtkAllocation a;
      gtk_widget_get_allocation(field, &a);
      note("geometry " + std::to_string(indexOf(field)) + " " + std::to_string(a.x) + " " +
           std::to_string(a.y) + " " + std::to_string(a.width) + " " + std::to_string(a.height));
    }
    note("ready");
  }
  return FALSE;
}

gboolean command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  g_strstrip(line);
  if (std::strcmp(line, "focus 1") == 0 || std::strcmp(line, "focus 2") == 0) {
    gtk_widget_grab_focus(fields[line[6] - '1']);
  } else if (std::strcmp(line, "reset") == 0) {
    for (GtkWidget* field : fields) {
      if (gtk_widget_has_focus(field)) gtk_entry_reset_im_context(GTK_ENTRY(field));
    }
    note("reset done");
  } else if (std::strcmp(line, "clear") == 0) {  // empty both entries, then "cleared"
    for (GtkWidget* field : fields) gtk_entry_set_text(GTK_ENTRY(field), "");
    note("cleared");
  } else if (std::strcmp(line, "quit") == 0) {
    gtk_main_quit();
  }
  g_free(line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || (logFile = std::fopen(argv[1], "a")) == nullptr) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "sorim gtk3 fields");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  for (auto& field : fields) {
    field = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), field, FALSE, FALSE, 0);
    g_signal_connect(field, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(field, "focus-in-event", G_CALLBACK(focusIn), nullptr);
    g_signal_connect(field, "preedit-changed", G_CALLBACK(preeditChanged), nullptr);
    g_signal_connect(field, "activate", G_CALLBACK(activated), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), command, nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(fields[0]);
  gtk_main();
  return 0;
}
