// The one completion handler of every spawned task, so no exception that escapes one vanishes:
// it is reported (the program logs it at ERROR) and the run it belonged to is told, so it can
// end in a state the user sees.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::async {

// Told of every exception that escaped a task: the task's name and what the exception said.
using EscapeReporter = std::function<void(std::string_view task, std::string_view what)>;

// Makes `reporter` the one of the execution context behind `executor`.
void attach_escape_reporter(const boost::asio::any_io_executor& executor, EscapeReporter reporter);

// What an escaped exception said.
std::string exception_text(const std::exception_ptr& e);

class TaskEnd {
 public:
  // `failed` gets what the exception said, after it was reported; it must not throw. A task
  // that ends by Asio's cancellation is neither reported nor failed.
  TaskEnd(const boost::asio::any_io_executor& executor, std::string task,
          std::function<void(const std::string& what)> failed = {});
  void operator()(std::exception_ptr e) const;

 private:
  std::shared_ptr<const EscapeReporter> reporter_;
  std::string task_;
  std::function<void(const std::string&)> failed_;
};

}  // namespace qv::async
