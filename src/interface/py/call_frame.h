#pragma once

// The call frame of a host function: argument matching and conversion into the function's
// argument struct, the per-call runtime, the body, and the way back (value, RuntimeError or the
// panic exception). No C++ exception leaves a frame.

#include <Python.h>

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "interface/py/arguments.h"
#include "interface/py/host_error.h"
#include "interface/py/raise.h"
#include "interface/py/runtimes.h"
#include "platform/task/task_error.h"

namespace vesk::interface::py {

// One parameter: its name and the member of the argument struct it fills.
template <typename Args, typename T>
struct Param {
  const char* name;
  T Args::*member;
};

// A function's parameters in order; the first `required` must be given, the others keep the
// struct's defaults when left out.
template <typename Args, typename... T>
struct Signature {
  const char* function;
  std::size_t required;
  std::tuple<Param<Args, T>...> params;

  static constexpr std::size_t size = sizeof...(T);

  std::array<const char*, sizeof...(T)> names() const {
    return std::apply(
        [](const auto&... p) { return std::array<const char*, sizeof...(T)>{p.name...}; }, params);
  }
};

template <typename Args, typename... T>
constexpr Signature<Args, T...> signature(const char* function, std::size_t required,
                                          Param<Args, T>... params) {
  return {function, required, {params...}};
}

// Which runtime the frame builds before the body runs.
enum class RuntimeUse {
  none,
  per_call,          // failure to build: RuntimeError with the I/O error's text
  per_call_or_none,  // failure to build: None, without a word (try_export)
};

// Matches and converts the arguments; nullopt with the exception set when one is wrong.
template <typename Args, typename... T>
std::optional<Args> convert_arguments(const Signature<Args, T...>& signature, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, sizeof...(T)> slots{};
  const auto names = signature.names();
  if (!match_arguments(signature.function, names, signature.required, args, nargs, kwnames,
                       slots)) {
    return std::nullopt;
  }
  Args converted;
  std::size_t index = 0;
  const bool ok = std::apply(
      [&](const auto&... param) {
        auto one = [&](const auto& p) {
          PyObject* value = slots[index++];
          if (value == nullptr) return true;
          if (convert(value, converted.*(p.member))) return true;
          wrap_argument_error(p.name);
          return false;
        };
        return (one(param) && ...);  // in order; the first failure stops
      },
      signature.params);
  if (!ok) return std::nullopt;
  return converted;
}

inline PyObject* to_python(HostResult<std::string> result, const char* function) {
  if (!result) return raise(result.error(), function);
  return PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
}

inline PyObject* to_python(HostResult<void> result, const char* function) {
  if (!result) return raise(result.error(), function);
  Py_RETURN_NONE;
}

// The panic of a body that threw while a runtime ran it.
inline HostError panic_of(const platform::task::JoinError& error) {
  const auto* panicked = std::get_if<platform::task::JoinError::Panicked>(&error.variant);
  if (panicked == nullptr || panicked->message.empty()) return panic("native code panicked");
  return panic(panicked->message);
}

// Runs `frame`, turning an escaping exception into the panic exception.
template <typename F>
PyObject* guarded(const char* function, F&& frame) noexcept {
  try {
    return frame();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return raise(panic(what.empty() ? "native code panicked" : what), function);
  } catch (...) {
    return raise(panic("native code panicked"), function);
  }
}

// The fast-call entry of a host function with parameters.
template <const auto& signature, auto body, RuntimeUse runtime_use = RuntimeUse::none>
PyObject* fastcall(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) noexcept {
  return guarded(signature.function, [&]() -> PyObject* {
    auto converted = convert_arguments(signature, args, nargs, kwnames);
    if (!converted) return nullptr;
    if constexpr (runtime_use == RuntimeUse::none) {
      return to_python(body(*converted), signature.function);
    } else {
      auto runtime = build_per_call_runtime();
      if (!runtime) {
        if constexpr (runtime_use == RuntimeUse::per_call_or_none) {
          Py_RETURN_NONE;
        } else {
          return raise(runtime.error(), signature.function);
        }
      }
      auto outcome = (*runtime)->block_on([&] { return body(*converted, **runtime); });
      runtime->reset();  // stopped and joined before the call returns, on every path
      if (!outcome) return raise(panic_of(outcome.error()), signature.function);
      return to_python(std::move(*outcome), signature.function);
    }
  });
}

// The entry of a host function without parameters; the interpreter refuses any argument.
template <const char* function, auto body>
PyObject* noargs(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
  return guarded(function, [&]() -> PyObject* { return to_python(body(), function); });
}

}  // namespace vesk::interface::py
