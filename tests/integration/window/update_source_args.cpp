// The window tests' build of the desktop program: the update service, its key, its CA and the
// file an install replaces come from the arguments, which a relaunch passes on unchanged.
#include <string_view>

#include "core/updater/build_settings.h"
#include "shell/package_type.h"
#include "shell/updater/program_file.h"
#include "shell/updater/update_source.h"

namespace qv::shell {

UpdateSource update_source_at_start(const EnvLookup& env, char** argv) {
  UpdateSource source{std::string(updater::kUpdateEndpoint), std::string(updater::kUpdatePublicKey), std::nullopt,
                      std::nullopt};
  for (int i = 1; argv[i] != nullptr && argv[i + 1] != nullptr; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--update-endpoint") source.endpoint = argv[i + 1];
    else if (name == "--update-public-key") source.public_key = argv[i + 1];
    else if (name == "--update-ca-file") source.ca_file = std::filesystem::path(argv[i + 1]);
    else if (name == "--update-install-path") source.program = std::filesystem::path(argv[i + 1]);
  }
  if (!source.program) source.program = program_path_at_start(env, built_package_type());
  return source;
}

}  // namespace qv::shell
