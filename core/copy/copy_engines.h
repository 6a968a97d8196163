// The engines of the running program: the file engines with copies and moves added.
#pragma once

#include <memory>

#include "core/transfer/queue/transfer_engines.h"

namespace qv::copy {

std::shared_ptr<transfer::TransferEngines> make_engines(std::shared_ptr<async::Clock> clock);

}  // namespace qv::copy
