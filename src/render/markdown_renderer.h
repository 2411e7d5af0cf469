#pragma once
// MarkdownRenderer: entry cards for the preview page and the pages' HTML shells.
// Thread rule: safe from any thread (the template cache takes its own lock).

#include <filesystem>
#include <string>
#include <string_view>

#include "store/indexer.h"
#include "store/mutex.h"

namespace mosslet {

class MarkdownRenderer {
 public:
  // templates_dir: where preview_shell.html and the other page templates live.
  explicit MarkdownRenderer(std::filesystem::path templates_dir = {});

  // The entry card of one normalised record (see the card builder for the markup).
  [[nodiscard]] std::string _record_to_entry_html(const NoteRecord& record) const;

  // The preview shell page. Throws std::runtime_error when the template cannot be read.
  [[nodiscard]] std::string render_spa_shell();

  [[nodiscard]] const std::filesystem::path& templates_dir() const { return templates_dir_; }

 private:
  std::filesystem::path templates_dir_;
};

}  // namespace mosslet
