/*
 * Keeps what the host's signal handlers raise during a wait, so that check() can run many times
 * before one restore().
 */
#include "interface/py/host_interrupt.h"

namespace vesk::interface::py {

bool HostInterrupt::check() {
  if (PyErr_CheckSignals() == 0) return false;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyRef fetched_type = PyRef::steal(type);
  PyRef fetched_value = PyRef::steal(value);
  PyRef fetched_traceback = PyRef::steal(traceback);
  if (!fetched_type) return false;
  if (!raised()) {
    type_ = std::move(fetched_type);
    value_ = std::move(fetched_value);
    traceback_ = std::move(fetched_traceback);
  }
  // True for a later, dropped exception too, so that run_passing_interrupts announces every
  // interrupt and not just the first.
  return true;
}

HostError HostInterrupt::restore() {
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
  return HostError{HostError::Pending{}};
}

}  // namespace vesk::interface::py
