#pragma once
// MarkdownRenderer: the service's page maker. It builds entry cards (whose Markdown bodies
// the browser renders), the static preview of a legacy Markdown log, and every page the
// service serves from a template, through one template cache.
// Thread rule: safe from any thread (the template cache takes its own lock).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "store/indexer.h"

namespace mosslet {

struct LegacyEntry;  // legacy_markdown.h

class MarkdownRenderer {
 public:
  // templates_dir: where the page templates live; fixed for the renderer's lifetime.
  // Empty means the program's "templates" directory (resolve_program_file).
  explicit MarkdownRenderer(std::filesystem::path templates_dir = {});
  MarkdownRenderer(const MarkdownRenderer&) = delete;
  MarkdownRenderer& operator=(const MarkdownRenderer&) = delete;

  // Legacy Markdown log and static preview (legacy_markdown.h, legacy_markdown.cc).
  // The entry texts of a legacy log in file order; never empty.
  [[nodiscard]] static std::vector<std::string> parse_entries(std::string_view text);
  // The meta parts and the body of one entry text.
  [[nodiscard]] static LegacyEntry _extract_entry(std::string_view entry);
  // The whole static preview page of a legacy log, newest entry first.
  [[nodiscard]] std::string render_preview(std::string_view text) const;

  // The entry card of one normalised record (see the card builder for the markup).
  [[nodiscard]] std::string _record_to_entry_html(const NoteRecord& record) const;

  // The preview shell page, preview_shell.html by _load_html_template.
  [[nodiscard]] std::string render_spa_shell();

  // <templates_dir>/<name> as UTF-8 text, as it was first read: kept for the renderer's
  // lifetime (one entry per name), so later changes to the file are not seen. Throws
  // std::runtime_error when the file cannot be read; a failed read is not remembered, the
  // next call reads the file again.
  [[nodiscard]] std::string _load_html_template(const std::string& name);

  // The static preview page around the given cards (or the empty-state block).
  [[nodiscard]] static std::string _wrap_template(std::string_view cards_html);

  [[nodiscard]] const std::filesystem::path& templates_dir() const { return templates_dir_; }

 private:
  const std::filesystem::path templates_dir_;
  Mutex templates_mu_;
  std::map<std::string, std::string> templates_ GUARDED_BY(templates_mu_);
};

}  // namespace mosslet
