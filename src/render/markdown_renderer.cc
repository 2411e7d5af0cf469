// The page templates: the preview shell and every other page the service serves.
//
// The loader keeps each template's text for the renderer's lifetime (one renderer per
// process in the service), keyed by file name. A read that fails leaves no entry, so a
// template restored on disk is picked up by the next request. The file is read outside the
// lock; two first requests racing for one name may both read it, and the first stored
// text wins.

#include "render/markdown_renderer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/program_files.h"

namespace mosslet {
namespace fs = std::filesystem;

MarkdownRenderer::MarkdownRenderer(fs::path templates_dir)
    : templates_dir_(templates_dir.empty() ? resolve_program_file("templates") : std::move(templates_dir)) {}

std::string MarkdownRenderer::render_spa_shell() { return _load_html_template("preview_shell.html"); }

std::string MarkdownRenderer::_load_html_template(const std::string& name) {
  {
    MutexLock lock(&templates_mu_);
    auto it = templates_.find(name);
    if (it != templates_.end()) return it->second;
  }
  const fs::path path = templates_dir_ / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw std::runtime_error("cannot read template " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read template " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read template " + path.string());
  MutexLock lock(&templates_mu_);
  return templates_.emplace(name, text.str()).first->second;
}

}  // namespace mosslet
