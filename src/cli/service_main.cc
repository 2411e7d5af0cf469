// mosslet-service: what `mosslet` hands the non-desktop modes to; flags and dispatch only.
//   mosslet serve [--base-dir DIR] [--host H] [--port P]   headless development run
//   mosslet pair [--port P]                                 LAN token and pairing link
//   mosslet compact [--base-dir DIR]                        compacts the note log
//   mosslet export|import [--base-dir DIR] FILE.zip         export or restore every note
//   mosslet --writer                                        quick-note window
//   mosslet                                                 menu-bar controller
// Started directly, it hands the desktop modes to mosslet-desktop, found beside it.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/process_setup.h"
#include "base/program_files.h"
#include "service/http/dev_run.h"
#include "service/export/export_cli.h"
#include "service/access/lan_access.h"
#include "service/access/lan_address.h"
#include "service/access/preference_dir.h"
#include "service/http/service.h"
#include "base/clock.h"
#include "store/base_dir_lock.h"
#include "store/compaction.h"
#include "store/note_log.h"

namespace {

constexpr const char* USAGE =
    "usage: mosslet [--writer]\n"
    "       mosslet serve [--base-dir DIR] [--host H] [--port P]\n"
    "       mosslet pair [--port P]\n"
    "       mosslet compact [--base-dir DIR]\n"
    "       mosslet export [--base-dir DIR] FILE.zip\n"
    "       mosslet import [--base-dir DIR] FILE.zip\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "mosslet: %s\n%s", why.c_str(), USAGE);
  return 2;
}

bool parse_port(const char* text, int* port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
  *port = static_cast<int>(v);
  return true;
}

// A command's arguments after its name: `--name VALUE` or `--name=VALUE` for the flags in
// `valued`, -h/--help, and up to `positionals` other arguments. Returns the exit status to
// end with (help printed, or a usage error), or nothing when the arguments read.
struct CommandArgs {
  std::map<std::string, std::string> values;  // the last value of each flag given
  std::vector<std::string> positional;
};

std::optional<int> read_command_args(int argc, char** argv, const std::vector<std::string>& valued,
                                     size_t positionals, CommandArgs* out) {
  const auto is_valued = [&](const std::string& flag) {
    return std::find(valued.begin(), valued.end(), flag) != valued.end();
  };
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    const auto eq = flag.find('=');
    if (flag.rfind("--", 0) == 0 && eq != std::string::npos && is_valued(flag.substr(0, eq))) {
      out->values[flag.substr(0, eq)] = flag.substr(eq + 1);
    } else if (is_valued(flag)) {
      if (i + 1 >= argc) return usage_error("missing value for " + flag);
      out->values[flag] = argv[++i];
    } else if (flag.rfind("-", 0) == 0 || out->positional.size() >= positionals) {
      return usage_error("unknown argument " + flag);
    } else {
      out->positional.push_back(flag);
    }
  }
  return std::nullopt;
}

// --base-dir's value, or the default base directory; a usage error when it is empty.
std::optional<int> read_base_dir(const CommandArgs& args, std::filesystem::path* base) {
  const auto it = args.values.find("--base-dir");
  if (it == args.values.end()) {
    *base = mosslet::default_base_dir();
    return std::nullopt;
  }
  if (it->second.empty()) return usage_error("empty --base-dir");
  *base = it->second;
  return std::nullopt;
}

int serve_command(int argc, char** argv) {
  CommandArgs args;
  mosslet::DevRunOptions options;
  if (auto done = read_command_args(argc, argv, {"--base-dir", "--host", "--port"}, 0, &args)) return *done;
  if (auto done = read_base_dir(args, &options.base_dir)) return *done;
  if (auto host = args.values.find("--host"); host != args.values.end()) {
    if (host->second.empty()) return usage_error("empty --host");
    options.host = host->second;
  }
  if (auto port = args.values.find("--port"); port != args.values.end()) {
    if (!parse_port(port->second.c_str(), &options.port)) return usage_error("bad --port " + port->second);
  }
  return mosslet::run_development_server(options);
}

// Prints the LAN token and the link that pairs a device, making the token when there is
// none yet. The link names this machine's LAN address ("<IP>" when none is found).
int pair_command(int argc, char** argv) {
  CommandArgs args;
  int port = mosslet::DEFAULT_PORT;
  if (auto done = read_command_args(argc, argv, {"--port"}, 0, &args)) return *done;
  if (auto given = args.values.find("--port"); given != args.values.end()) {
    if (!parse_port(given->second.c_str(), &port) || port == 0) return usage_error("bad --port " + given->second);
  }
  std::string token;
  try {
    token = mosslet::_ensure_lan_token(mosslet::_app_support_dir());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mosslet: %s\n", e.what());
    return 1;
  }
  const std::string host = mosslet::get_lan_ip().value_or("<IP>");
  std::printf("Token: %s\nLink: %s\n", token.c_str(), mosslet::_pairing_link(host, port, token).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Compacts the note log of a base directory that no service is running on (a running
// service holds the folder lock, store/base_dir_lock.h; it compacts on request itself).
int compact_command(int argc, char** argv) {
  CommandArgs args;
  std::filesystem::path base;
  if (auto done = read_command_args(argc, argv, {"--base-dir"}, 0, &args)) return *done;
  if (auto done = read_base_dir(args, &base)) return *done;
  const mosslet::StorePaths paths = mosslet::StorePaths::under(base);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(paths.MOSSLET_FILE, ec)) {
    std::fprintf(stderr, "mosslet: no note log at %s\n", paths.MOSSLET_FILE.c_str());
    return 1;
  }
  try {
    auto lock = mosslet::BaseDirLock::try_acquire(paths.DATA_DIR);
    if (!lock) {
      std::fprintf(stderr,
                   "mosslet: A Mosslet.md service is running on this folder (%s); use the preview's "
                   "\u201cCompact note log\u2026\u201d or stop the service first.\n",
                   paths.BASE_DIR.c_str());
      return 1;
    }
    const mosslet::CompactionResult done = mosslet::compact_note_log(paths, mosslet::now_unix_seconds());
    std::printf("Compacted %s: %lld -> %lld bytes; kept %zu notes and %zu deleted notes.\nOld log: %s\n",
                paths.MOSSLET_FILE.c_str(), static_cast<long long>(done.before_bytes),
                static_cast<long long>(done.after_bytes), done.notes, done.tombstones,
                (paths.DATA_DIR / done.archive).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mosslet: compaction failed, the note log is unchanged: %s\n", e.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// `export` and `import`: [--base-dir DIR] and the archive's path.
int export_import_command(int argc, char** argv) {
  const bool exporting = std::strcmp(argv[1], "export") == 0;
  CommandArgs args;
  std::filesystem::path base_dir;
  if (auto done = read_command_args(argc, argv, {"--base-dir"}, 1, &args)) return *done;
  if (auto done = read_base_dir(args, &base_dir)) return *done;
  if (args.positional.empty()) return usage_error(std::string("missing FILE.zip for ") + argv[1]);
  const std::string& zip_path = args.positional.front();
  return exporting ? mosslet::run_export_command(base_dir, zip_path)
                   : mosslet::run_import_command(base_dir, zip_path);
}

// Replaces this process with the desktop program, same arguments; returns only on failure.
int run_desktop(char** argv) {
  std::filesystem::path dir = mosslet::executable_dir();
  if (dir.empty()) dir = std::filesystem::path(argv[0]).parent_path();
  const std::filesystem::path desktop = dir / MOSSLET_DESKTOP_NAME;
  std::vector<char*> args;
  std::string name = desktop.string();
  args.push_back(name.data());
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::execv(name.c_str(), args.data());
  std::fprintf(stderr, "mosslet: cannot start %s: %s\n", name.c_str(), std::strerror(errno));
  return 1;
}

int real_main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
    mosslet::prefer_huge_pages(argv);
    mosslet::tune_malloc();
    return serve_command(argc, argv);
  }
  if (argc >= 2 && std::strcmp(argv[1], "pair") == 0) return pair_command(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "compact") == 0) return compact_command(argc, argv);
  if (argc >= 2 && (std::strcmp(argv[1], "export") == 0 || std::strcmp(argv[1], "import") == 0)) {
    return export_import_command(argc, argv);
  }
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // The controller starts the quick-note window as `mosslet --writer`.
  if (argc >= 2 && std::strcmp(argv[1], "--writer") == 0) return run_desktop(argv);
  if (argc >= 2) return usage_error(std::string("unknown argument ") + argv[1]);
  return run_desktop(argv);
}

}  // namespace

int main(int argc, char** argv) { return real_main(argc, argv); }
