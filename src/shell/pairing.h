#pragma once
// What the tray shows for pairing a phone over the LAN: the labels of its two menu items
// and of the QR window and alerts, and the QR code of the pairing link. The token itself
// is the service's (service/access/lan_access.h).

#include <map>
#include <optional>
#include <string>

#include "shell/toolkit.h"

namespace mosslet {

// Language code ("en", "zh") -> key -> text, beside MENU_LABELS: "pair_phone",
// "reset_pairing", "pair_window_title", "pair_window_hint", "pair_needs_lan",
// "pairing_reset", "pairing_failed" (followed by the reason).
extern const std::map<std::string, std::map<std::string, std::string>> PAIRING_LABELS;

// The QR code of text (byte mode, error correction level M, the smallest version that
// holds it); nullopt when text does not fit or the encoder fails. Safe from any thread.
[[nodiscard]] std::optional<QrCode> encode_qr(const std::string& text);

}  // namespace mosslet
