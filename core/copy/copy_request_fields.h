// Pieces that every route of a copy puts into its requests or reads from their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/transfer/checksums/part_crc32.h"
#include "core/transfer/queue/transfer_engines.h"
