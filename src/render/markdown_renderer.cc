#include "render/markdown_renderer.h"

#include <stdexcept>

namespace mosslet {

MarkdownRenderer::MarkdownRenderer(std::filesystem::path templates_dir)
    : templates_dir_(std::move(templates_dir)) {}

std::string MarkdownRenderer::render_spa_shell() {
  throw std::runtime_error("preview shell is not built yet");
}

}  // namespace mosslet
