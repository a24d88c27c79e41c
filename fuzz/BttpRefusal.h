#pragma once

#include "bttp/types.h"

#include <boost/date_time/gregorian/greg_date.hpp>

#include <stdexcept>

namespace fuzz_support {

// Runs the decode; true when it refused its input with one of the protocol's own errors (a malformed frame, an
// unknown tag, a field past the end, a date that does not exist). Any other exception is a fault: it escapes,
// and libFuzzer keeps the input.
template <typename Decode>
bool refusedByProtocol(Decode&& decode) {
  try {
    decode();
    return false;
  } catch (const bttp::BadFormat&) {
  } catch (const bttp::BadType&) {
  } catch (const std::underflow_error&) {
  } catch (const boost::gregorian::bad_year&) {
  } catch (const boost::gregorian::bad_month&) {
  } catch (const boost::gregorian::bad_day_of_month&) {
  }
  return true;
}

}  // namespace fuzz_support
