// Which way a sync job copies. Declaration order is the stored and planned byte; do not reorder.
#pragma once

#include <cstdint>

namespace qv::sync {

enum class SyncDirection : std::uint8_t { Upload, Download, TwoWay };

}  // namespace qv::sync
