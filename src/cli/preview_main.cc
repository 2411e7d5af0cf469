// mosslet-preview [path]: prints the static preview page of a legacy Markdown log
// (default "mosslet.md" in the working directory). Exit status 0, or 1 when the file is
// missing or cannot be read as UTF-8 text.

#include <exception>
#include <iostream>
#include <string>

#include "render/legacy_markdown.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "mosslet.md";
  try {
    return mosslet::run_static_preview(path, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "mosslet-preview: " << e.what() << '\n';
    return 1;
  }
}
