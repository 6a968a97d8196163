/*
 * The arguments go unread here and no CA file is set; program stays empty when
 * program_path_at_start finds no path.
 */
#include "shell/updater/update_source.h"

#include "core/updater/build_settings.h"
#include "shell/package_type.h"
#include "shell/updater/program_file.h"

namespace qv::shell {

UpdateSource update_source_at_start(const EnvLookup& env, char**) {
  return UpdateSource{std::string(updater::kUpdateEndpoint), std::string(updater::kUpdatePublicKey), std::nullopt,
                      program_path_at_start(env, built_package_type())};
}

}  // namespace qv::shell
