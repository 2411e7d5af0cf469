// GET /mosslet/extension: where the unpacked browser extension lies, for the pages' dialog
// that tells the user how to load it (base/program_files.h decides where).

#include "base/program_files.h"
#include "service/http/api_error.h"
#include "service/pages/pages.h"

namespace mosslet {

void get_extension_folder(ServiceContext&, const Request&, Response& res) {
  const BrowserExtensionFolder where = _browser_extension_folder(executable_dir());
  Json body = Json::object();
  body["ok"] = true;
  body["folder"] = where.folder.string();
  body["chromium"] = (where.folder / "chromium").string();
  body["firefox"] = (where.folder / "firefox").string();
  body["found"] = where.found;
  send_json(res, body);
}

}  // namespace mosslet
