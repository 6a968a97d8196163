/*
 * Formats a double by dumping it as a `Value`, appended through `raw`.
 */
#include "base/json/stream_writer.h"

namespace qv::json {

StreamWriter& StreamWriter::number(double value) { return raw(dump(Value(value))); }

}  // namespace qv::json
