#pragma once
// The QR window of the GTK tray toolkit (qr_window_gtk.cc). No toolkit type appears here.

#include "shell/toolkit.h"

namespace mosslet {

// Opens a window with the content's hint, its code drawn black on white with a quiet zone of four
// modules, and its link as selectable, wrapped text; a window opened by an earlier call
// is closed first. GTK must be initialised. UI thread only.
void show_gtk_qr_window(const QrWindowContent& content);

}  // namespace mosslet
