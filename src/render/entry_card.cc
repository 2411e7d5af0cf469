// Entry cards of the preview page.

#include <stdexcept>

#include "render/markdown_renderer.h"

namespace mosslet {

std::string MarkdownRenderer::_record_to_entry_html(const NoteRecord&) const {
  throw std::runtime_error("entry cards are not built yet");
}

}  // namespace mosslet
