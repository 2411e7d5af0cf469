/*
 * Turns text into a square of dark and light modules with libqrencode, and holds the English and
 * Chinese texts shown around it. encode_qr copies the modules into a QrCode, so the result stays
 * valid after the library's own structure is freed.
 */
#include "shell/pairing.h"

#include <qrencode.h>

#include <memory>

namespace mosslet {

const std::map<std::string, std::map<std::string, std::string>> PAIRING_LABELS = {
    {"en",
     {
         {"pair_phone", "Pair a phone…"},
         {"reset_pairing", "Reset pairing"},
         {"pair_window_title", "Pair a phone"},
         {"pair_window_hint", "Scan this code with a phone on the same network, or open the link on it."},
         {"pair_needs_lan", "Turn LAN access on first."},
         {"pairing_reset", "Pairing reset. Phones and browsers paired before must pair again."},
         {"pairing_failed", "Cannot make the pairing token: "},
     }},
    {"zh",
     {
         {"pair_phone", "配对手机…"},
         {"reset_pairing", "重置配对"},
         {"pair_window_title", "配对手机"},
         {"pair_window_hint", "请用同一网络中的手机扫描二维码，或在手机上打开下面的链接。"},
         {"pair_needs_lan", "请先开启局域网访问。"},
         {"pairing_reset", "配对已重置。之前配对的手机和浏览器需要重新配对。"},
         {"pairing_failed", "无法生成配对令牌："},
     }},
};

std::optional<QrCode> encode_qr(const std::string& text) {
  // The deleter frees the library's result on every return path, the early one below included.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> raw(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                        0, QR_ECLEVEL_M),
      QRcode_free);
  if (!raw || raw->width <= 0) return std::nullopt;
  QrCode code;
  code.size = raw->width;
  // Widened to size_t before multiplying; a width of 21 gives 441 modules.
  code.dark.resize(static_cast<size_t>(raw->width) * raw->width);
  // Only the lowest bit of a library byte is the colour; the higher bits are flags and must be
  // masked off.
  for (size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (raw->data[i] & 1) != 0;
  return code;
}

}  // namespace mosslet
