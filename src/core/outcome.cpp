#include "core/outcome.hpp"

namespace morvane::core {

Failure::Failure(std::exception_ptr error) : error_(std::move(error)) {
  try {
    std::rethrow_exception(error_);
  } catch (const std::exception& caught) {
    text_ = caught.what();
    described_ = true;
  } catch (...) {
    text_ = "unknown fault";
  }
}

}  // namespace morvane::core
