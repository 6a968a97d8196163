// Redeeming a delete plan and cancelling a running delete.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "core/delete/delete_events.h"
#include "core/delete/delete_requests.h"
#include "core/delete/delete_services.h"
#include "core/errors/core_error.h"

namespace qv::del {

struct DeleteStarted {
  std::string delete_id;
};

// Takes the plan out, gets the plan region's client, registers the run and starts it on
// `runtime`. Once this answers, the run reports only through `sink`.
std::expected<DeleteStarted, CoreError> start_delete(DeleteServices& services,
                                                     const boost::asio::any_io_executor& runtime,
                                                     DeleteExecuteRequest request, DeleteEventSink sink);

// Sets the run's cancelled flag; an id that is not running is ignored.
void cancel_delete(DeleteServices& services, std::string_view delete_id);

std::string delete_started_json(const DeleteStarted& started);

}  // namespace qv::del
