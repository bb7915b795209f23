/*
 * Rethrows a stored exception to turn its type into message text; the pointer must not be null.
 */
#include "result.hpp"

#include <future>
#include <new>

namespace quillbox {

std::string exception_detail(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "the program ran out of memory";
  } catch (const std::future_error& e) {
    // A promise destroyed unfulfilled, as when a pool drops its task, reads as cancellation.
    return e.code() == std::future_errc::broken_promise ? "task was cancelled" : e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace quillbox
