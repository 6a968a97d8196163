/*
 * Turns the end of a task into a report. A TaskEnd picks up its context's reporter when it is
 * built, so one attached later does not reach it. Called with the task's exception, it stays
 * silent for none or for a cancellation; otherwise the text goes to the reporter and then to the
 * task's own failed callback.
 */
#include "base/async/task_end.h"

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <utility>

namespace qv::async {
namespace {

// Per execution context, as the blocking pool is: each runtime carries its own reporter.
class EscapeReporterService final : public boost::asio::execution_context::service {
 public:
  using key_type = EscapeReporterService;
  static inline boost::asio::execution_context::id id;
  explicit EscapeReporterService(boost::asio::execution_context& context) : service(context) {}
  void shutdown() override {}

  // Hands out a share, so set can replace the reporter while a TaskEnd still uses the old one.
  std::shared_ptr<const EscapeReporter> get() const {
    std::lock_guard lock(mutex_);
    return reporter_;
  }
  void set(EscapeReporter reporter) {
    auto made = std::make_shared<const EscapeReporter>(std::move(reporter));
    std::lock_guard lock(mutex_);
    reporter_ = std::move(made);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const EscapeReporter> reporter_;
};

EscapeReporterService& service_of(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<EscapeReporterService>(context);
}

// A task cancelled through Asio ends by this exception: it was asked to stop, nothing failed.
bool is_cancellation(const std::exception_ptr& e) {
  // Rethrowing is how the type behind an exception_ptr is reached. It must not be null, which
  // operator() checks first.
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    // A system_error with another code, such as a connection reset, still counts as a failure.
    return ex.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

void attach_escape_reporter(const boost::asio::any_io_executor& executor, EscapeReporter reporter) {
  service_of(executor).set(std::move(reporter));
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception that is not a standard one";
  }
}

TaskEnd::TaskEnd(const boost::asio::any_io_executor& executor, std::string task,
                 std::function<void(const std::string& what)> failed)
    : reporter_(service_of(executor).get()), task_(std::move(task)), failed_(std::move(failed)) {}

void TaskEnd::operator()(std::exception_ptr e) const {
  if (!e || is_cancellation(e)) return;
  const std::string what = exception_text(e);
  // The pointer is null when no reporter was attached before this TaskEnd was built, and an
  // attached one may itself be empty.
  if (reporter_ && *reporter_) (*reporter_)(task_, what);
  if (failed_) failed_(what);
}

}  // namespace qv::async
