/*
 * Sorts errors into retryable and final by kind, and API answers by status, where 429 and 5xx
 * retry.
 */
#include "runner/agent/retry.h"

namespace nimb::runner::agent {

bool isTransient(const Error& e) {
  switch (e.kind) {
    case ErrorKind::Api:
      return e.status == 429 || e.status >= 500;
    case ErrorKind::Deadline:
    case ErrorKind::Cancelled:
    case ErrorKind::Usage:
      return false;
    case ErrorKind::Generic:
      return true;
  }
  return false;
}

}  // namespace nimb::runner::agent
