#pragma once
// MarkdownRenderer: entry cards for the preview page and the pages' HTML shells.
// Thread rule: safe from any thread (the template cache takes its own lock).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/indexer.h"
#include "store/mutex.h"

namespace mosslet {

struct LegacyEntry;  // legacy_markdown.h

class MarkdownRenderer {
 public:
  // templates_dir: where preview_shell.html lives; fixed for the renderer's lifetime.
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

  // The preview shell page, preview_shell.html as it was first read: the text is kept for
  // the renderer's lifetime, so later changes to the file are not seen. Throws
  // std::runtime_error when the template cannot be read; a failed read is not remembered,
  // the next call reads the file again.
  [[nodiscard]] std::string render_spa_shell();

  // The static preview page around the given cards (or the empty-state block).
  [[nodiscard]] static std::string _wrap_template(std::string_view cards_html);

  [[nodiscard]] const std::filesystem::path& templates_dir() const { return templates_dir_; }

 private:
  // <templates_dir>/<name> as UTF-8 text, read once per name (unbounded cache keyed by
  // file name). Throws std::runtime_error on a read failure, which is not cached.
  [[nodiscard]] std::string _load_template(const std::string& name);

  const std::filesystem::path templates_dir_;
  Mutex templates_mu_;
  std::map<std::string, std::string> templates_ GUARDED_BY(templates_mu_);
};

}  // namespace mosslet
