// The QR window on GTK 3: a label, a drawing area that paints the modules with cairo at a
// whole number of pixels per module (so every module stays sharp for a camera), and the
// link as a selectable label. Nothing here can throw into GTK's C frames.

#include "shell/qr_window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mosslet {
namespace {

constexpr int QUIET_ZONE = 4;
constexpr int PIXELS_PER_MODULE = 6;

GtkWidget* open_window = nullptr;

gboolean draw_code(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* code = static_cast<const QrCode*>(data);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const int modules = code->size + 2 * QUIET_ZONE;
  const double scale = std::max(1.0, std::floor(std::min(width, height) / static_cast<double>(modules)));
  const double left = std::floor((width - modules * scale) / 2);
  const double top = std::floor((height - modules * scale) / 2);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < code->size; ++y) {
    for (int x = 0; x < code->size; ++x) {
      if (!code->at(x, y)) continue;
      cairo_rectangle(cr, left + (x + QUIET_ZONE) * scale, top + (y + QUIET_ZONE) * scale, scale, scale);
    }
  }
  cairo_fill(cr);
  return FALSE;
}

void forget_window(GtkWidget* widget, gpointer) {
  if (open_window == widget) open_window = nullptr;
}

}  // namespace

void show_gtk_qr_window(const QrWindowContent& content) {
  if (open_window != nullptr) gtk_widget_destroy(open_window);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), content.title.c_str());
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 16);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* hint = gtk_label_new(content.hint.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(hint), 44);
  gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);

  auto code = std::make_unique<QrCode>(content.code);
  const int side = (code->size + 2 * QUIET_ZONE) * PIXELS_PER_MODULE;
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, side, side);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  g_signal_connect(area, "draw", G_CALLBACK(draw_code), code.get());
  // The area owns the code from here; it is freed with the widget.
  g_object_set_data_full(G_OBJECT(area), "mosslet-qr", code.release(),
                         [](gpointer p) { std::default_delete<QrCode>()(static_cast<QrCode*>(p)); });
  gtk_box_pack_start(GTK_BOX(box), area, FALSE, FALSE, 0);

  GtkWidget* link = gtk_label_new(content.link.c_str());
  gtk_label_set_selectable(GTK_LABEL(link), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(link), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(link), PANGO_WRAP_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(link), 44);
  gtk_box_pack_start(GTK_BOX(box), link, FALSE, FALSE, 0);

  g_signal_connect(window, "destroy", G_CALLBACK(forget_window), nullptr);
  open_window = window;
  gtk_widget_show_all(window);
  // The selectable label would otherwise start with its whole text selected.
  gtk_label_select_region(GTK_LABEL(link), 0, 0);
}

}  // namespace mosslet
